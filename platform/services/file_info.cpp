// Existence, status and time stamps of files.
#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/host/host_calls.h"
#include "platform/drives/drives.h"
#include "platform/fat/fat_services.h"
#include "platform/drives/host_tree.h"

namespace flopgen {

namespace {

constexpr int access_write = 2;

constexpr int described = 0;
constexpr int walk_needed = 1;

// A host entry described where its path names it exactly, in one call;
// walk_needed when some name is not there as written, -1 when it failed.
int describe_exact(const char* path, host_file_info* info) {
  char joined[max_path_length + 2];
  if (!exact_host_path(path, joined, sizeof joined)) return walk_needed;
  if (host->info_at(host_cwd, joined, true, info) == 0) return described;
  if (errno == ENOENT || errno == ENOTDIR) return walk_needed;
  return dos_fail_host(errno, false);
}

// The place of an existing entry, its description in info.
int find_existing(const char* path, host_place* place, host_file_info* info) {
  if (find_place(path, place) != 0) return -1;
  if (!place->exists) {
    close_place(place);
    return dos_fail(doserr_file_not_found, ENOENT);
  }
  if (place_info(place, info) != 0) {
    close_place(place);
    return -1;
  }
  return 0;
}

}  // namespace

int _access(const char* path, int mode) {
  errno_keeper keep;
  if (drive_is_fat(drive_of_path(path))) return fat_access(path, mode);
  host_place place;
  host_file_info info;
  bool on_drive = false;
  int exact = describe_exact(path, &info);
  if (exact < 0) return -1;
  if (exact == walk_needed) {
    if (find_existing(path, &place, &info) != 0) return -1;
    close_place(&place);
    on_drive = place.on_drive;
  }
  bool writable = on_drive && info.owner_writable;
  if ((mode & access_write) != 0 && !writable) return dos_fail(doserr_access_denied, EACCES);
  return 0;
}

int _stat(const char* path, struct _stat* status) {
  errno_keeper keep;
  if (drive_is_fat(drive_of_path(path))) return fat_stat(path, status);
  host_place place;
  host_file_info info;
  int exact = describe_exact(path, &info);
  if (exact < 0) return -1;
  if (exact == walk_needed) {
    if (find_existing(path, &place, &info) != 0) return -1;
    close_place(&place);
  }
  bool directory = info.kind == host_kind_directory;
  status->st_mtime = info.mtime;
  status->st_atime = info.mtime;
  status->st_size = directory ? 0 : static_cast<long>(info.size);
  status->st_mode = dos_stat_mode(directory, info.owner_writable);
  return 0;
}

int _utime(const char* path, utimbuf* times) {
  errno_keeper keep;
  if (times == nullptr) return dos_fail(doserr_invalid_parameter, EINVAL);
  if (drive_is_fat(drive_of_path(path))) return fat_utime(path, times->modtime);
  host_place place;
  host_file_info info;
  if (find_existing(path, &place, &info) != 0) return -1;
  int result = 0;
  // A file with other names would get the stamp under them too.
  bool shared = info.link_count > 1;
  if (!place.on_drive || info.kind != host_kind_file || !info.owner_writable || shared) {
    result = dos_fail(doserr_access_denied, EACCES);
  } else if (host->set_mtime_at(place.dir_fd, place.name, times->modtime) != 0) {
    result = dos_fail_host(errno, false);
  }
  close_place(&place);
  return result;
}

}  // namespace flopgen
