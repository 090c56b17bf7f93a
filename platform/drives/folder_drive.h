// The place a folder drive's service call holds, and what the folder drive
// lets go of as the run ends.
#pragma once

#include "platform/drives/drive_ops.h"
#include "platform/drives/host_tree.h"

namespace flopgen {

struct folder_place : drive_place {
  host_place place;
  host_file_info info;  // when it exists
  const char* path;     // the DOS path located, for this service call
};

// The folders of listings left under way are closed, the last file read
// forgotten and the drives' roots to be looked at afresh, as the run ends:
// nothing of this use is carried into the next one.
void folder_drive_let_go(drive_set& drives);

}  // namespace flopgen
