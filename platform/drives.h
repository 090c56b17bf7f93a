// The host objects behind drive letters (FLOPGEN_DRIVE_A ... _Z).
#pragma once

namespace flopgen {

// An open descriptor of the folder behind a directory drive, which the
// caller closes; or -1 with the DOS error set (invalid drive, not ready).
int open_drive_root(int drive);

}  // namespace flopgen
