// The program's folder and the DISKS tree beside it, which a folder drive
// must never hold: emptying the diskette would remove the program and the
// layout it copies. Folders are compared as the host knows them (device
// and inode), so no spelling of a path gets past.
#pragma once

namespace flopgen {

// The program as it was started (its host path); before this, or with an
// empty path, no folder is refused.
void layout_guard_serve(const char* host_program_path);

// Why the folder open as folder_fd cannot be a drive's root (text naming
// the folder of the program or its DISKS), or null when it can.
const char* layout_guard_refusal(int folder_fd);

}  // namespace flopgen
