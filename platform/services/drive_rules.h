// The DOS rules every drive kind shares, judged on a path's place before
// the drive is asked to act: which entries may be changed, and the DOS
// error of each refusal.
#pragma once

#include "platform/drives/drive_ops.h"

namespace flopgen {

// The place of path on its drive, or null with the DOS error set; the
// caller hands it back to release_place.
drive_place* locate_path(const char* path);
void release_place(drive_place* place);

// 0, or -1 with the DOS error set.
int refuse_missing(const drive_place& place);
// A host entry outside the drives, or a write-protected medium.
int refuse_change(const drive_place& place);
// An entry DOS keeps as it is: the root, a directory, a read-only file.
int refuse_fixed_entry(const drive_place& place);
// What an open with open_flags may not do to the place.
int refuse_open(const drive_place& place, const char* path, int open_flags);

}  // namespace flopgen
