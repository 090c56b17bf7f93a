// The one boundary between the DOS services and the drives: what a kind of
// drive does, as a table of operations that one file per kind fills (a
// folder on the host, a FAT volume). The DOS rules live above it, in the
// services; each side does only what differs.
#pragma once

#include "platform/dos/dos.h"
#include "platform/dos/dos_path.h"

namespace flopgen {

struct drive_ops;
struct drive_set;
struct fat_volume;

// Each of these carries the run's drives, so an operation reaches what
// the run holds without asking for it.

// Where a service call's path lands, resolved once per call.
struct drive_target {
  const drive_ops* ops;
  drive_set* drives;
  int drive;           // 0 for A:, -1 for a host path
  fat_volume* volume;  // the medium of a FAT drive, else null
  split_path parts;    // FAT drives: the path taken apart, once
};

// An open file, as the side that opened it keeps it.
struct drive_file {
  const drive_ops* ops;
  drive_set* drives;
};

// Where a path landed on its drive, held for one service call: what the
// DOS rules above the table judge by. Each side keeps its own state after
// these facts.
struct drive_place {
  const drive_ops* ops;
  drive_set* drives;
  bool exists;
  bool at_root;
  bool directory;
  bool plain_file;       // what DOS opens as a file (no directory, label, device)
  bool read_only;        // what DOS refuses to change or remove as read-only
  bool outside_drives;   // a host entry outside every drive: only ever read
  bool write_protected;  // the medium takes no change
};

// What access and stat tell of an existing entry.
struct drive_entry_facts {
  bool directory;
  bool writable;       // the read-only attribute is clear
  bool may_write;      // a write to it may be tried at all
  long long mtime;
  long size;
};

struct drive_ops {
  // The place of path, or null with the DOS error set (a directory on the
  // way missing); the caller hands it back to release.
  drive_place* (*locate)(const drive_target& target, const char* path);
  void (*release)(drive_place* place);

  // A file read where nothing needs to be looked up on the way, or null
  // (nothing recorded) to take the long way.
  drive_file* (*open_directly)(const drive_target& target, const char* path, int open_flags);
  // Names this kind of drive cannot be given (0: none), asked only when
  // O_CREAT is set: for a new entry, and when the name found an entry.
  int (*refuse_new_name)(const drive_place* place, const char* path);
  int (*refuse_other_name)(const drive_place* place, const char* path);
  // Opens the place once the DOS rules admitted it: the entry made when it
  // does not exist, truncated with O_TRUNC. A new file, or null.
  drive_file* (*open)(drive_place* place, int open_flags, int permission);
  int (*read)(drive_file* file, void* buffer, unsigned count);
  // Bytes stored: fewer than asked, or -1, with errno ENOSPC when the
  // medium has no room left.
  int (*write)(drive_file* file, const void* buffer, unsigned count);
  int (*close)(drive_file* file);

  // 1 with the entry's facts, 0 when there is no such entry, -1 failed.
  int (*describe)(const drive_target& target, const char* path, drive_entry_facts* facts);

  // Changes of an existing entry the DOS rules admitted.
  int (*set_time)(drive_place* place, long long modtime);
  int (*set_attributes)(drive_place* place, int permission);
  int (*remove_file)(drive_place* place);
  int (*remove_directory)(drive_place* place);

  // The next entry of a listing not yet done, or the DOS error code.
  unsigned (*list_next)(const drive_target& target, find_t* record);
};

extern const drive_ops folder_drive_ops;
extern const drive_ops fat_drive_ops;

// 0 with the target of the path's drive, or -1 with the DOS error set
// (a FAT medium that cannot be used).
int resolve_drive(drive_set& drives, const char* dos_path, drive_target* target);

}  // namespace flopgen
