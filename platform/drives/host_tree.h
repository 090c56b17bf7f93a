// Where a DOS path lands on the host, found name by name: exact first, then
// ignoring the case of ASCII letters, as DOS matches names. Inside a drive
// nothing leads outside its root: ".." stops there and no symbolic link is
// followed. Host paths outside drives are only ever read.
#pragma once

#include <cstddef>

#include "platform/dos/dos.h"
#include "platform/host/host_calls.h"

namespace flopgen {

struct drive_set;

// An open descriptor of the folder behind a directory drive, which the
// caller closes; or -1 with the DOS error set (invalid drive, not ready).
int open_drive_root(drive_set& drives, int drive);

struct host_place {
  int dir_fd;                          // the directory holding the entry
  char name[max_name_length + 1];      // its name there; "." for the directory itself
  bool exists;
  bool on_drive;                       // may be written
  bool at_root;                        // names a root (a drive's, or '/')
  bool described;                      // info holds the entry as the look-up saw it
  host_file_info info;                 // the entry itself, a link as the link
};

// 0 with place filled (the caller calls close_place), or -1 with the DOS
// error set: a directory on the way that is missing gives path not found;
// a path holding a wildcard is refused, as DOS refuses it, unlooked-up.
int find_place(drive_set& drives, const char* dos_path, host_place* place);
void close_place(host_place* place);

// The host path that a DOS host path names when every name on it exists
// exactly as written (what the name-by-name walk would find first); false
// for drive paths. Callers fall back on find_place when it is not there.
bool exact_host_path(const char* dos_path, char* joined, std::size_t size);

// Opens the directory a DOS path names, as a descriptor the caller closes,
// telling whether it is a root and on a drive; -1 with the DOS error set.
int open_listed_directory(drive_set& drives, const char* dos_path, bool* at_root, bool* on_drive);

// Opens the directory the place names, as a descriptor the caller closes.
int open_place_directory(const host_place* place);

// Describes the entry; symbolic links inside drives as themselves.
int place_info(const host_place* place, host_file_info* info);

}  // namespace flopgen
