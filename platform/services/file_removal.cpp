// Attributes and removal of entries on drives. Host files outside drives
// are never changed, a symbolic link is only ever the link itself, and a
// file with more than one name keeps its attributes; removing it only
// takes away the name.
#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_fcntl.h"
#include "platform/host/host_calls.h"
#include "platform/drives/drives.h"
#include "platform/fat/fat_services.h"
#include "platform/drives/host_tree.h"

namespace flopgen {

namespace {

// The place of an existing entry on a drive, described without following
// a link; the caller closes the place.
int find_drive_entry(const char* path, host_place* place, host_file_info* info) {
  if (find_place(path, place) != 0) return -1;
  int result = 0;
  if (!place->exists) {
    result = dos_fail(doserr_file_not_found, ENOENT);
  } else if (!place->on_drive) {
    result = dos_fail(doserr_access_denied, EACCES);
  } else if (place_info(place, info) != 0) {
    result = -1;
  }
  if (result != 0) close_place(place);
  return result;
}

int with_drive_entry(const char* path, int (*act)(const host_place&, const host_file_info&, int), int value) {
  errno_keeper keep;
  host_place place;
  host_file_info info;
  if (find_drive_entry(path, &place, &info) != 0) return -1;
  int result = act(place, info, value);
  close_place(&place);
  return result;
}

int set_read_only(const host_place& place, const host_file_info& info, int permission) {
  if (place.at_root) return dos_fail(doserr_access_denied, EACCES);
  // A link has no attributes of its own to change.
  if (info.kind == host_kind_symlink) return 0;
  // The bits are the file's, shared by all its names, some maybe outside.
  if (info.kind == host_kind_file && info.link_count > 1) return dos_fail(doserr_access_denied, EACCES);
  int changed = (permission & S_IWRITE) != 0 ? info.permission | host_owner_write
                                             : info.permission & ~host_owner_write;
  if (changed == info.permission) return 0;
  if (host->chmod_at(place.dir_fd, place.name, changed) != 0) return dos_fail_host(errno, false);
  return 0;
}

int remove_file(const host_place& place, const host_file_info& info, int) {
  if (place.at_root || info.kind == host_kind_directory) return dos_fail(doserr_access_denied, EACCES);
  // DOS refuses to delete a read-only file; links carry no such bit.
  if (info.kind != host_kind_symlink && !info.owner_writable) return dos_fail(doserr_access_denied, EACCES);
  if (host->unlink_at(place.dir_fd, place.name, false) != 0) return dos_fail_host(errno, false);
  return 0;
}

int remove_directory(const host_place& place, const host_file_info& info, int) {
  if (info.kind != host_kind_directory) return dos_fail(doserr_path_not_found, ENOENT);
  if (place.at_root) return dos_fail(doserr_access_denied, EACCES);
  if (host->unlink_at(place.dir_fd, place.name, true) != 0) return dos_fail_host(errno, false);
  return 0;
}

}  // namespace

int _chmod(const char* path, int permission) {
  if (drive_is_fat(drive_of_path(path))) {
    errno_keeper keep;
    return fat_chmod(path, permission);
  }
  return with_drive_entry(path, set_read_only, permission);
}

int remove(const char* path) {
  if (drive_is_fat(drive_of_path(path))) {
    errno_keeper keep;
    return fat_remove(path);
  }
  return with_drive_entry(path, remove_file, 0);
}

int _rmdir(const char* path) {
  if (drive_is_fat(drive_of_path(path))) {
    errno_keeper keep;
    return fat_rmdir(path);
  }
  return with_drive_entry(path, remove_directory, 0);
}

}  // namespace flopgen
