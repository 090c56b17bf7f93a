// The drive operations of a FAT volume: the FAT driver's services, on the
// medium the drive holds.
#include "platform/drives/drive_ops.h"
#include "platform/fat/fat_services.h"

namespace flopgen {

namespace {

struct fat_drive_file : drive_file {
  fat_file* file;
};

fat_file* file_of(drive_file* file) { return static_cast<fat_drive_file*>(file)->file; }

drive_file* open_file(const drive_target& target, const char* path, int open_flags, int permission) {
  fat_file* file = fat_open(target.volume, path, open_flags, permission);
  if (file == nullptr) return nullptr;
  return new fat_drive_file{{&fat_drive_ops}, file};
}

int read_file(drive_file* file, void* buffer, unsigned count) { return fat_read(file_of(file), buffer, count); }

int write_file(drive_file* file, const void* buffer, unsigned count) { return fat_write(file_of(file), buffer, count); }

int close_file(drive_file* file) {
  fat_file* fat = file_of(file);
  delete static_cast<fat_drive_file*>(file);
  return fat_close(fat);
}

int describe(const drive_target& target, const char* path, drive_entry_facts* facts) {
  fat_entry_facts entry;
  int found = fat_describe(target.volume, path, &entry);
  if (found != 1) return found;
  *facts = {entry.directory, entry.writable, entry.writable, entry.mtime, entry.size};
  return 1;
}

int set_time(const drive_target& target, const char* path, long long modtime) {
  return fat_utime(target.volume, path, modtime);
}

int set_attributes(const drive_target& target, const char* path, int permission) {
  return fat_chmod(target.volume, path, permission);
}

int remove_file(const drive_target& target, const char* path) { return fat_remove(target.volume, path); }

int remove_directory(const drive_target& target, const char* path) { return fat_rmdir(target.volume, path); }

unsigned list_next(const drive_target& target, find_t* record) { return fat_list_next(target.volume, record); }

}  // namespace

const drive_ops fat_drive_ops = {
    open_file, read_file, write_file, close_file, describe, set_time, set_attributes, remove_file, remove_directory,
    list_next,
};

}  // namespace flopgen
