#include "platform/drives/host_tree.h"

#include <cerrno>
#include <cstring>

#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_path.h"
#include "platform/drives/drive_notices.h"
#include "platform/drives/drive_set.h"
#include "platform/drives/drive_settings.h"
#include "platform/drives/layout_guard.h"
#include "platform/drives/folder_index.h"
#include "platform/host/host_calls.h"
#include "platform/host/host_conventions.h"
#include "platform/dos/name_pattern.h"

namespace flopgen {

int open_drive_root(drive_set& drives, int drive) {
  if (drive < 0 || drive >= drive_letters) return dos_fail(doserr_invalid_drive, ENOENT);
  const char* setting = drive_setting(drives, drive);
  if (setting == nullptr) return dos_fail(doserr_invalid_drive, ENOENT);
  char path[drive_setting_room];
  if (!drive_medium_path(setting, 1, path)) return dos_fail(doserr_not_ready, EACCES);
  int fd = host->open_at(host_cwd, path, host_open_read | host_open_directory, 0);
  if (fd < 0) {
    char why[96];
    bool descriptors = host_out_of_descriptors(errno);
    if (!descriptors || _snprintf(why, sizeof why, "cannot be used: it cannot be opened (%s)", std::strerror(errno)) < 0) {
      std::strcpy(why, "cannot be used: it cannot be opened");
    }
    drive_explain(drives, drive, setting, why);
    return dos_fail(doserr_not_ready, EACCES);
  }
  // Emptied as a diskette, such a folder would take the program with it.
  const char* refusal = layout_guard_drive_refusal(drives, drive, fd);
  if (refusal == nullptr) return fd;
  host->close(fd);
  drive_explain(drives, drive, setting, refusal);
  return dos_fail(doserr_not_ready, EACCES);
}

namespace {

int open_start(drive_set& drives, const split_path& path) {
  if (path.drive != host_drive) return open_drive_root(drives, path.drive);
  int fd = host->open_at(host_cwd, path.from_root ? "/" : ".", host_open_read | host_open_directory, 0);
  if (fd < 0) dos_fail_host(errno, true);
  return fd;
}

// Steps from dir_fd into the named directory; the old descriptor is closed.
int enter_directory(drive_set& drives, int dir_fd, const char* wanted, bool on_drive) {
  char actual[max_name_length + 1];
  int found = look_up_name(drives, dir_fd, wanted, actual);
  int next = -1;
  if (found == 1) {
    int flags = host_open_read | host_open_directory | (on_drive ? host_open_nofollow : 0);
    next = host->open_at(dir_fd, actual, flags, 0);
  }
  int why = found == 0 ? ENOENT : errno;
  host->close(dir_fd);
  if (next < 0) dos_fail_host(why == ELOOP ? ENOTDIR : why, true);
  return next;
}

// A host path's folders exactly as named, in one call: the walk name by
// name would choose the same folders, since it takes exact names first.
// -1 when some name on the way is not there as written.
int open_exact_host_folders(const split_path& path, int folder_count) {
  char joined[max_path_length + 2];
  std::size_t used = 0;
  joined[used++] = path.from_root ? '/' : '.';
  for (int i = 0; i < folder_count; ++i) {
    const char* name = split_path_name(&path, i);
    std::size_t length = std::strlen(name);
    // The 2 is room for a slash and the closing zero. A path that does not fit gives -1, and
    // find_place then walks it name by name.
    if (used + length + 2 > sizeof joined) return -1;
    // No slash is added after a lone "/": names a and b give "/a/b" from the root and "./a/b"
    // otherwise, and no names at all give "/" or ".".
    if (used > 1 || joined[0] == '.') joined[used++] = '/';
    std::memcpy(joined + used, name, length);
    used += length;
  }
  joined[used] = '\0';
  return host->open_at(host_cwd, joined, host_open_read | host_open_directory, 0);
}

}  // namespace

int find_place(drive_set& drives, const char* dos_path, host_place* place) {
  // A wildcard is no name: looking it up could find a different entry.
  if (refuse_wildcards(dos_path) != 0) return -1;
  split_path path;
  if (split_dos_path(dos_path, &path) != 0) return -1;
  place->on_drive = path.drive != host_drive;
  place->at_root = path.name_count == 0 && (path.from_root || place->on_drive);
  int dir_fd = place->on_drive || path.name_count == 0 ? -1 : open_exact_host_folders(path, path.name_count - 1);
  int walked_from = dir_fd >= 0 ? path.name_count : 0;
  if (dir_fd < 0) dir_fd = open_start(drives, path);
  if (dir_fd < 0) return -1;
  for (int i = walked_from; i + 1 < path.name_count; ++i) {
    dir_fd = enter_directory(drives, dir_fd, split_path_name(&path, i), place->on_drive);
    if (dir_fd < 0) return -1;
  }
  place->dir_fd = dir_fd;
  place->described = false;
  if (path.name_count == 0) {
    std::strcpy(place->name, ".");
    place->exists = true;
    return 0;
  }
  const char* last = split_path_name(&path, path.name_count - 1);
  int found = look_up_name_seen(drives, dir_fd, last, place->name, &place->info, &place->described);
  if (found < 0) {
    int why = errno;
    host->close(dir_fd);
    return dos_fail_host(why, false);
  }
  if (found == 0) std::strcpy(place->name, last);
  place->exists = found == 1;
  return 0;
}

void close_place(host_place* place) {
  // The descriptor becomes -1 afterwards, so a second call closes nothing.
  if (place->dir_fd >= 0) host->close(place->dir_fd);
  place->dir_fd = -1;
}

// Only joins text and asks the host nothing, so true does not mean that the path exists. After
// false, joined may hold an unfinished path.
bool exact_host_path(const char* dos_path, char* joined, std::size_t size) {
  if (holds_wildcard(dos_path)) return false;
  split_path path;
  if (split_dos_path(dos_path, &path) != 0) return false;
  if (path.drive != host_drive || path.name_count == 0) return false;
  std::size_t used = 0;
  joined[used++] = path.from_root ? '/' : '.';
  for (int i = 0; i < path.name_count; ++i) {
    const char* name = split_path_name(&path, i);
    std::size_t length = std::strlen(name);
    if (used + length + 2 > size) return false;
    if (used > 1 || joined[0] == '.') joined[used++] = '/';
    std::memcpy(joined + used, name, length);
    used += length;
  }
  joined[used] = '\0';
  return true;
}

int open_listed_directory(drive_set& drives, const char* dos_path, bool* at_root, bool* on_drive) {
  if (holds_wildcard(dos_path)) return dos_fail(doserr_path_not_found, ENOENT);
  split_path path;
  if (split_dos_path(dos_path, &path) != 0) return -1;
  if (path.drive == host_drive && path.name_count > 0) {
    int fd = open_exact_host_folders(path, path.name_count);
    if (fd >= 0) {
      *at_root = false;
      *on_drive = false;
      return fd;
    }
  }
  host_place place;
  if (find_place(drives, dos_path, &place) != 0) return -1;
  *at_root = place.at_root;
  *on_drive = place.on_drive;
  int fd = open_place_directory(&place);
  close_place(&place);
  return fd;
}

int open_place_directory(const host_place* place) {
  int flags = host_open_read | host_open_directory | (place->on_drive ? host_open_nofollow : 0);
  int fd = host->open_at(place->dir_fd, place->name, flags, 0);
  if (fd < 0) dos_fail_host(errno == ELOOP ? ENOTDIR : errno, true);
  return fd;
}

// The saved info describes a link as the link. That is the answer inside a drive, but a link on
// the host needs a new call that follows it to its target.
int place_info(const host_place* place, host_file_info* info) {
  // Seen a moment ago in the same call; outside drives links are followed.
  if (place->described && (place->on_drive || place->info.kind != host_kind_symlink)) {
    *info = place->info;
    return 0;
  }
  if (host->info_at(place->dir_fd, place->name, !place->on_drive, info) == 0) return 0;
  return dos_fail_host(errno, false);
}

}  // namespace flopgen
