// Attributes and removal of entries on drives.
#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/services/drive_rules.h"
#include "platform/services/fault_answer.h"

namespace flopgen {

namespace {

int change_entry(const char* path, int (*rules)(const drive_place&), int (*act)(drive_place*, int), int value) {
  drive_place* place = locate_path(path);
  if (place == nullptr) return -1;
  int result = refuse_missing(*place);
  if (result == 0) result = refuse_change(*place);
  if (result == 0) result = rules(*place);
  if (result == 0) result = act(place, value);
  release_place(place);
  return result;
}

// Lets read-only entries through, unlike refuse_fixed_entry; otherwise _chmod could never make a
// read-only file writable again.
int refuse_root(const drive_place& place) { return place.at_root ? dos_fail(doserr_access_denied, EACCES) : 0; }

int set_attributes(drive_place* place, int permission) { return place->ops->set_attributes(place, permission); }
// The unused int keeps the signature change_entry expects of act.
int remove_file(drive_place* place, int) { return place->ops->remove_file(place); }

int remove_directory(const char* path) {
  drive_place* place = locate_path(path);
  if (place == nullptr) return -1;
  // Whether it is a directory is told before whether the medium takes it.
  int result = refuse_missing(*place);
  if (result == 0 && place->outside_drives) result = dos_fail(doserr_access_denied, EACCES);
  if (result == 0 && !place->directory) result = dos_fail(doserr_path_not_found, ENOENT);
  if (result == 0) result = refuse_root(*place);
  if (result == 0) result = refuse_change(*place);
  if (result == 0) result = place->ops->remove_directory(place);
  release_place(place);
  return result;
}

}  // namespace

int _chmod(const char* path, int permission) {
  errno_keeper keep;
  return changing_call([&] { return change_entry(path, refuse_root, set_attributes, permission); });
}

int remove(const char* path) {
  errno_keeper keep;
  return changing_call([&] { return change_entry(path, refuse_fixed_entry, remove_file, 0); });
}

int _rmdir(const char* path) {
  errno_keeper keep;
  return changing_call([&] { return remove_directory(path); });
}

}  // namespace flopgen
