// Folders a folder drive must never be, since emptying the diskette would
// empty them: the root, the user's home, any folder that holds the current
// folder, the program's folder or its DISKS tree, and every folder of that
// tree. Folders are compared as the host knows them (device and inode), so
// no spelling of a path, link or bind mount gets past; holders are found
// going up by ".." from the folder held, which always leads to its parent.
#pragma once

#include "platform/dos/dos.h"
#include "platform/drives/drive_settings.h"

namespace flopgen {

struct drive_set;

// A folder as the host knows it.
struct folder_identity {
  long long device;
  long long inode;
};

// What the guard holds for a run: whom it serves, the last folder found
// fit (the layout's tree is walked once per folder, not per drive), the
// drives whose root was found fit since the operator last could change
// them (a drive's root is opened for every path on it), and the last
// refusal's text.
struct layout_guard {
  bool serving = false;
  char program_folder[max_path_length + 1] = "";
  bool accepted_known = false;
  folder_identity accepted{};
  bool drive_fit[drive_letters] = {};
  char refusal[2 * max_path_length + 96] = "";
};

// layout_guard_serve, which start-up calls, is declared in drives.h.

// Why the folder open as folder_fd cannot be a drive's root ("cannot be
// used: ..." naming the folder it is or holds), or null when it can; the
// text lasts until the next refusal.
const char* layout_guard_refusal(drive_set& drives, int folder_fd);

// The same for the root of a drive, open as root_fd, asked once while the
// drive is in use: a root found fit stays fit until layout_guard_forget.
const char* layout_guard_drive_refusal(drive_set& drives, int drive, int root_fd);

// At a key wait the operator may put another folder behind a drive: the
// next use of each asks again.
void layout_guard_forget(drive_set& drives);

}  // namespace flopgen
