#include "platform/services/drive_rules.h"

#include <cerrno>

#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_fcntl.h"
#include "platform/drives/drives.h"
#include "platform/services/fault_answer.h"
#include "platform/services/run_state.h"

namespace flopgen {

namespace {

int deny() { return dos_fail(doserr_access_denied, EACCES); }

// The medium takes no change: the operator may be asked about it.
int refuse_protected(const drive_place& place) {
  drives_note_refused_change(place);
  return dos_fail(doserr_write_protect, EACCES);
}

bool creates(int open_flags) { return (open_flags & O_CREAT) != 0; }
// Both bits must be set: O_EXCL without O_CREAT does not make an existing file an error.
bool creates_only(int open_flags) { return (open_flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL); }

// An open of an entry that is there.
int refuse_open_existing(const drive_place& place, const char* path, int open_flags) {
  if (creates_only(open_flags)) return dos_fail(doserr_file_exists, EEXIST);
  if (creates(open_flags) && place.ops->refuse_other_name(&place, path) != 0) return -1;
  if (!place.plain_file) return deny();
  if (opens_for_writing(open_flags) && place.read_only) return deny();
  return 0;
}

}  // namespace

drive_place* locate_path(const char* path) {
  drive_target target;
  if (drives_call([&] { return resolve_drive(the_run().drives, path, &target); }) != 0) return nullptr;
  return target.ops->locate(target, path);
}

void release_place(drive_place* place) { place->ops->release(place); }

int refuse_missing(const drive_place& place) {
  return place.exists ? 0 : dos_fail(doserr_file_not_found, ENOENT);
}

int refuse_change(const drive_place& place) {
  if (place.outside_drives) return deny();
  if (place.write_protected) return refuse_protected(place);
  return 0;
}

int refuse_fixed_entry(const drive_place& place) {
  return place.at_root || place.directory || place.read_only ? deny() : 0;
}

int refuse_open(const drive_place& place, const char* path, int open_flags) {
  bool writes = opens_for_writing(open_flags);
  if (writes && place.outside_drives) return deny();
  if (place.at_root) return deny();
  if (writes && place.write_protected) return refuse_protected(place);
  if (creates(open_flags) && place.ops->refuse_new_name(&place, path) != 0) return -1;
  if (place.exists) return refuse_open_existing(place, path, open_flags);
  return creates(open_flags) ? 0 : dos_fail(doserr_file_not_found, ENOENT);
}

}  // namespace flopgen
