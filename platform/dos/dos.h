// The DOS services the rest of flopgen is written against. Everything here
// behaves as the DOS C runtime's call of the same name; the host is hidden.
// Include this instead of <cstdio>: inside namespace flopgen these names
// hide the host's.
#pragma once

#include <cstddef>

namespace flopgen {

// Longest path, in bytes without the terminator, that any call accepts.
// Host paths may be as long as the host allows; drive paths are DOS paths.
constexpr int max_path_length = 4095;
constexpr int max_drive_path_length = 259;
// Longest single name in a listing (host names may be that long).
constexpr int max_name_length = 255;

// ---- streams -------------------------------------------------------------

struct dos_stream;
extern dos_stream* const stdout;
extern dos_stream* const stderr;

// Formats support %d %u %ld %s %c %% with flags, width and precision.
// The format's own bytes are code page 437 text and reach the console in
// the console's character set; what %s and %c insert is written unchanged.
int printf(const char* format, ...);
int fprintf(dos_stream* stream, const char* format, ...);
int fflush(dos_stream* stream);
int _flushall();

// Like sprintf, but never writes past size bytes: returns -1 (buffer holding
// an empty string) when the result would not fit, so nothing is cut short.
int _snprintf(char* buffer, std::size_t size, const char* format, ...);

// ---- keyboard ------------------------------------------------------------

int _kbhit();
int _getch();
int _getche();
// Blocks, without using the processor, until _kbhit() would be nonzero.
void _kbwait();

// ---- files and directories -----------------------------------------------

constexpr unsigned _A_NORMAL = 0x00;
constexpr unsigned _A_RDONLY = 0x01;
constexpr unsigned _A_HIDDEN = 0x02;
constexpr unsigned _A_SYSTEM = 0x04;
constexpr unsigned _A_VOLID = 0x08;
constexpr unsigned _A_SUBDIR = 0x10;
constexpr unsigned _A_ARCH = 0x20;

// The whole state of one listing lives here, so listings nest, can be
// dropped at any point and need no closing call.
struct find_t {
  char reserved_directory[max_path_length + 1];
  char reserved_pattern[max_name_length + 1];
  char reserved_last[max_name_length + 1];
  unsigned reserved_mask;
  int reserved_phase;
  long reserved_slot;  // FAT drives: the directory slot to look at next
  unsigned char attrib;
  unsigned wr_time;
  unsigned wr_date;
  long size;
  char name[max_name_length + 1];
};

// 0 with the first/next matching entry in *info, else a DOS error code
// (18 at the end of the listing, with errno ENOENT).
unsigned _dos_findfirst(const char* pattern, unsigned attributes, find_t* info);
unsigned _dos_findnext(find_t* info);

struct DOSERROR {
  int exterror;
  char errclass;
  char action;
  char locus;
};
// The extended error code of the last failed call, 0 if none failed yet.
int _dosexterr(DOSERROR* error);

int _access(const char* path, int mode);

// With S_IWRITE in permission the read-only attribute is cleared, without it
// set; the other attributes stay. 0, or -1 with errno.
int _chmod(const char* path, int permission);
// A file (never a read-only one), an empty directory: 0, or -1 with errno.
int remove(const char* path);
int _rmdir(const char* path);

// Flags and modes for _sopen are in platform/dos/dos_fcntl.h.
int _sopen(const char* path, int open_flags, int share_flags, int permission = 0);
int _read(int handle, void* buffer, unsigned count);
int _write(int handle, const void* buffer, unsigned count);
int _close(int handle);

void* _nmalloc(std::size_t size);
void _nfree(void* block);

// One stamp per file: st_atime equals st_mtime. The host's <sys/stat.h>
// makes these member names macros; keep them plain here.
#pragma push_macro("st_atime")
#pragma push_macro("st_mtime")
#undef st_atime
#undef st_mtime
struct _stat {
  long long st_atime;
  long long st_mtime;
  long st_size;
  unsigned st_mode;
};
#pragma pop_macro("st_mtime")
#pragma pop_macro("st_atime")
// The function shares the struct's name, as stat does on POSIX: callers
// write struct _stat for the type. GCC's -Wshadow reads that as hiding the
// struct's constructor, which nothing calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int _stat(const char* path, struct _stat* status);
#pragma GCC diagnostic pop

// st_mode as _stat fills it: the kind, and read and write permission.
constexpr unsigned _S_IFDIR = 0x4000;
constexpr unsigned _S_IFREG = 0x8000;
constexpr unsigned _S_IREAD = 0x0100;
constexpr unsigned _S_IWRITE = 0x0080;
inline unsigned dos_stat_mode(bool directory, bool writable) {
  return (directory ? _S_IFDIR : _S_IFREG) | _S_IREAD | (writable ? _S_IWRITE : 0);
}

struct utimbuf {
  long long actime;
  long long modtime;
};
int _utime(const char* path, utimbuf* times);

// ---- commands ------------------------------------------------------------

constexpr int _P_WAIT = 0;

// Runs the command name (searched for in the current directory, then along
// PATH) with the arguments after arg0, up to a null pointer, and waits: its
// exit code (nonzero also when it did not end normally), or -1 with errno
// when nothing answers to the name or it cannot start.
int _spawnlp(int mode, const char* name, const char* arg0, ...);

}  // namespace flopgen
