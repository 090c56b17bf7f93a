// Where a DOS path lands on a FAT volume.
#pragma once

#include "platform/dos/dos.h"
#include "platform/dos/dos_path.h"
#include "platform/fat/fat_entries.h"

namespace flopgen {

struct fat_location {
  fat_directory parent;  // holds the last name; the root for the root itself
  bool is_root;
  bool exists;
  fat_entry entry;  // when it exists
  char last_name[max_name_length + 1];
};

// Where a path lands, held for one service call (fat_services.h): the
// volume keeps one, so a call does not make a whole entry anew; whoever
// deletes a volume includes this.
struct fat_place {
  fat_volume* volume;
  fat_location location;
  bool root_full;  // the entry could not be made: the root has no free slot
};

// 0, or -1 with the DOS error set: a directory on the way that is missing
// (or is no directory this volume trusts) gives path not found.
int fat_locate(fat_volume* volume, const split_path& path, fat_location* location);

// Opens the directory a location names; -1 with the DOS error set.
int fat_enter_location(const fat_location& location, fat_directory* directory);

// Sets the DOS error for a medium that failed under a call.
int fat_fail_medium(bool writing);

}  // namespace flopgen
