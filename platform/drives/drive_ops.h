// The one boundary between the DOS services and the drives: what a kind of
// drive does, as a table of operations that one file per kind fills (a
// folder on the host, a FAT volume). The DOS rules live above it, in the
// services; each side does only what differs.
#pragma once

#include "platform/dos/dos.h"

namespace flopgen {

struct drive_ops;
struct fat_volume;

// Where a service call's path lands, resolved once per call.
struct drive_target {
  const drive_ops* ops;
  int drive;           // 0 for A:, -1 for a host path
  fat_volume* volume;  // the medium of a FAT drive, else null
};

// An open file, as the side that opened it keeps it.
struct drive_file {
  const drive_ops* ops;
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
  // A new open file, or null with the DOS error set.
  drive_file* (*open)(const drive_target& target, const char* path, int open_flags, int permission);
  int (*read)(drive_file* file, void* buffer, unsigned count);
  int (*write)(drive_file* file, const void* buffer, unsigned count);
  int (*close)(drive_file* file);
  // 1 with the entry's facts, 0 when there is no such entry, -1 failed.
  int (*describe)(const drive_target& target, const char* path, drive_entry_facts* facts);
  int (*set_time)(const drive_target& target, const char* path, long long modtime);
  int (*set_attributes)(const drive_target& target, const char* path, int permission);
  int (*remove_file)(const drive_target& target, const char* path);
  int (*remove_directory)(const drive_target& target, const char* path);
  // The next entry of a listing not yet done, or the DOS error code.
  unsigned (*list_next)(const drive_target& target, find_t* record);
};

extern const drive_ops folder_drive_ops;
extern const drive_ops fat_drive_ops;

// 0 with the target of the path's drive, or -1 with the DOS error set
// (a FAT medium that cannot be used).
int resolve_drive(const char* dos_path, drive_target* target);

}  // namespace flopgen
