// The place a FAT drive's service call holds: the FAT driver's own, and
// the drive it is on.
#pragma once

#include "platform/drives/drive_ops.h"

namespace flopgen {

struct fat_place;

struct fat_drive_place : drive_place {
  fat_place* place;
  int drive;
};

}  // namespace flopgen
