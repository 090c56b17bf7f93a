// DOS paths taken apart: which drive, and the names below its root.
#pragma once

#include "platform/dos/dos.h"

namespace flopgen {

constexpr int host_drive = -1;

struct split_path {
  int drive;          // 0 for A: ... 25 for Z:, or host_drive
  bool from_root;     // a leading separator (host paths: from '/')
  int name_count;
  // The names, each ended by '\0', with "." dropped and ".." taken back
  // (never above the root; only a relative host path keeps leading "..").
  char names[max_path_length + 1];
};

// 0, or -1 with the DOS error set: a name too long, a drive path too long.
int split_dos_path(const char* path, split_path* out);

// The name at index (0 to name_count - 1).
const char* split_path_name(const split_path* path, int index);

// Whether the path holds a DOS wildcard ('?' or '*'), which no name can.
bool holds_wildcard(const char* path);

// 0 for a path without wildcards; else -1 with the DOS error set as DOS
// refuses one: path not found when it is in a directory on the way, file
// not found when it is in the last name.
int refuse_wildcards(const char* path);

}  // namespace flopgen
