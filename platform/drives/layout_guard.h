// Folders a folder drive must never be, since emptying the diskette would
// empty them: the root, the user's home, any folder that holds the current
// folder, the program's folder or its DISKS tree, and every folder of that
// tree. Folders are compared as the host knows them (device and inode), so
// no spelling of a path, link or bind mount gets past; holders are found
// going up by ".." from the folder held, which always leads to its parent.
#pragma once

namespace flopgen {

// The program as it was started (its host path). Before this no folder is
// refused; with an empty path the program's folder and its layout are not
// known, and only the root, the home and the current folder's holders are.
void layout_guard_serve(const char* host_program_path);

// Why the folder open as folder_fd cannot be a drive's root ("cannot be
// used: ..." naming the folder it is or holds), or null when it can.
const char* layout_guard_refusal(int folder_fd);

}  // namespace flopgen
