/*
 * Walks a split path down from the root, opening each directory in turn, and reports the last
 * name's parent together with its entry if one was found. A missing last name is still a success,
 * with exists false, so a caller that creates can go on with the parent. A missing or unowned
 * directory on the way is an error. fat_enter_location takes the result one step further and opens
 * the directory it names.
 */
#include "platform/fat/fat_path.h"

#include <cerrno>
#include <cstring>

#include "platform/dos/dos_errors.h"
#include "platform/fat/fat_accounting.h"
#include "platform/fat/fat_directory.h"
#include "platform/fat/fat_entries.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

int fat_fail_medium(bool writing) {
  return dos_fail(writing ? doserr_write_fault : doserr_read_fault, EACCES);
}

int fat_locate(fat_volume* volume, const split_path& path, fat_location* location) {
  fat_open_directory(volume, 0, &location->parent);
  location->is_root = path.name_count == 0;
  location->exists = location->is_root;
  location->last_name[0] = '\0';
  if (location->is_root) return 0;
  // For \X\Y\Z, with name_count 3, the loop opens X and Y and leaves Z to the lookup below.
  for (int i = 0; i + 1 < path.name_count; ++i) {
    fat_entry step;
    int found = fat_find_entry(&location->parent, split_path_name(&path, i), &step);
    if (found < 0) return fat_fail_medium(false);
    // Ownership is judged against the parent's first cluster, so it must be asked before
    // fat_open_directory replaces location->parent with the child.
    bool usable = found == 1 && (step.attributes & fat_attribute_directory) != 0 &&
                  fat_owns_directory(volume, location->parent.first_cluster, step);
    if (!usable || !fat_open_directory(volume, step.first_cluster, &location->parent)) {
      return dos_fail(doserr_path_not_found, ENOENT);
    }
  }
  const char* last = split_path_name(&path, path.name_count - 1);
  std::strcpy(location->last_name, last);
  int found = fat_find_entry(&location->parent, last, &location->entry);
  if (found < 0) return fat_fail_medium(false);
  location->exists = found == 1;
  return 0;
}

int fat_enter_location(const fat_location& location, fat_directory* directory) {
  // The root has no entry to take a cluster from; it is opened as cluster 0.
  if (location.is_root) {
    fat_open_directory(location.parent.volume, 0, directory);
    return 0;
  }
  bool usable = location.exists && (location.entry.attributes & fat_attribute_directory) != 0 &&
                fat_owns_directory(location.parent.volume, location.parent.first_cluster, location.entry);
  if (!usable || !fat_open_directory(location.parent.volume, location.entry.first_cluster, directory)) {
    return dos_fail(doserr_path_not_found, ENOENT);
  }
  return 0;
}

}  // namespace flopgen
