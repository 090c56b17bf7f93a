// The DOS services on FAT drives, with the contracts they have on folders.
// Each takes a DOS path on a FAT drive and sets the DOS error on failure.
// Changes stay in the volume's cache, as in DOS's buffers, until a file is
// closed, a command is run, the program waits for a key or ends.
#pragma once

#include "platform/dos/dos.h"

namespace flopgen {

struct fat_file;

// The next entry of a listing whose directory is on a FAT drive.
unsigned fat_list_next(find_t* record);

// A new fat_file for the handle, or null.
fat_file* fat_open(const char* path, int open_flags, int permission);
int fat_read(fat_file* file, void* buffer, unsigned count);
int fat_write(fat_file* file, const void* buffer, unsigned count);
int fat_close(fat_file* file);

int fat_access(const char* path, int mode);
int fat_stat(const char* path, struct _stat* status);
int fat_utime(const char* path, long long modtime);
int fat_chmod(const char* path, int permission);
int fat_remove(const char* path);
int fat_rmdir(const char* path);

// The volume label of the FAT volume in drive (11 bytes, space-padded):
// the root's label entry replaced or made, and the boot sector's field.
int fat_set_label(int drive, const unsigned char* label);

}  // namespace flopgen
