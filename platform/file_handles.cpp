// File handles as DOS gives them: 20 per process, the first five taken by
// the standard devices, so a program can have 15 files open.
#include <cerrno>

#include "platform/dos.h"
#include "platform/dos_errors.h"
#include "platform/dos_fcntl.h"
#include "platform/host_calls.h"
#include "platform/drives.h"
#include "platform/file_handles.h"
#include "platform/fat/fat_services.h"
#include "platform/host_tree.h"

namespace flopgen {

namespace {

constexpr int handle_count = 20;
constexpr int first_file_handle = 5;
constexpr int access_mask = 0x0003;

struct open_file {
  bool in_use;
  bool writable;
  int host_fd;
  fat_file* fat;  // a file on a FAT drive, else null
  int drive;      // -1 for a host path
};

open_file handles[handle_count];

int free_handle() {
  for (int handle = first_file_handle; handle < handle_count; ++handle) {
    if (!handles[handle].in_use) return handle;
  }
  return -1;
}

open_file* file_of(int handle) {
  if (handle < first_file_handle || handle >= handle_count || !handles[handle].in_use) return nullptr;
  return &handles[handle];
}

bool wants_write(int open_flags) {
  return (open_flags & access_mask) != O_RDONLY || (open_flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

// What DOS refuses before anything is opened, as a host errno (0: none).
int refusal(const host_place& place, int open_flags) {
  bool writes = wants_write(open_flags);
  if (writes && !place.on_drive) return EACCES;  // host files are only read
  if (!place.exists) return (open_flags & O_CREAT) != 0 ? 0 : ENOENT;
  if ((open_flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return EEXIST;
  host_file_info info;
  if (place_info(&place, &info) != 0) return errno;
  if (info.kind != host_kind_file) return EACCES;
  if (writes && !info.owner_writable) return EACCES;
  return 0;
}

int host_flags_for(int open_flags, bool on_drive) {
  int access = open_flags & access_mask;
  int flags = host_open_nonblock | (on_drive ? host_open_nofollow : 0);
  flags |= access == O_WRONLY ? host_open_write : access == O_RDWR ? host_open_read | host_open_write : host_open_read;
  if (open_flags & O_CREAT) flags |= host_open_create;
  if (open_flags & O_TRUNC) flags |= host_open_truncate;
  if (open_flags & O_APPEND) flags |= host_open_append;
  return flags;
}

// A new file is ordinary and writable unless the permission lacks S_IWRITE.
int host_permission_for(int permission) { return (permission & S_IWRITE) != 0 ? 0666 : 0444; }

bool changes_contents(int open_flags) {
  return (open_flags & access_mask) != O_RDONLY || (open_flags & (O_TRUNC | O_APPEND)) != 0;
}

// Truncating waits until the descriptor shows what was opened: a file with
// other links must keep its bytes. Reading lets them be carried over.
int probe_flags_for(int open_flags, bool on_drive) {
  int flags = host_flags_for(open_flags, on_drive) & ~host_open_truncate;
  if ((open_flags & O_TRUNC) != 0) return flags | host_open_write;
  return changes_contents(open_flags) ? flags | host_open_read : flags;
}

// Copies from's bytes into the new file to; 0 or the host errno.
int carry_over(int from, int to) {
  char block[8192];
  for (long long offset = 0;;) {
    long count = host->read_at(from, block, sizeof block, offset);
    if (count < 0) return errno;
    if (count == 0) return 0;
    for (long stored = 0; stored < count;) {
      long n = host->write_at(to, block + stored, static_cast<std::size_t>(count - stored), offset + stored);
      if (n < 0) return errno;
      if (n == 0) return ENOSPC;
      stored += n;
    }
    offset += count;
  }
}

// The name gets a new file of its own, holding the old bytes unless it is
// truncated; the other links keep the old file as it was.
int replace_link(const host_place& place, int open_flags, int old_fd, const host_file_info& old) {
  int fd = -1;
  if (host->unlink_at(place.dir_fd, place.name, false) == 0) {
    int flags = probe_flags_for(open_flags, true) | host_open_create | host_open_exclusive;
    fd = host->open_at(place.dir_fd, place.name, flags, old.permission & 0777);
  }
  int why = fd < 0 ? errno : 0;
  if (fd >= 0 && (open_flags & O_TRUNC) == 0) why = carry_over(old_fd, fd);
  if (fd >= 0 && why != 0) {
    // Better no file at the name than part of one.
    host->close(fd);
    host->unlink_at(place.dir_fd, place.name, false);
    fd = -1;
  }
  host->close(old_fd);
  if (fd < 0) return dos_fail_host(why, false);
  return fd;
}

// Opened without waiting, then checked on the descriptor itself, so a name
// swapped meanwhile cannot slip by: a FIFO or device is no DOS file, and a
// file with more than one link is never changed in place.
int open_regular(const host_place& place, int open_flags, int permission) {
  int fd = host->open_at(place.dir_fd, place.name, probe_flags_for(open_flags, place.on_drive),
                         host_permission_for(permission));
  if (fd < 0) return dos_fail_host(errno == ELOOP ? EACCES : errno, false);
  host_file_info info;
  if (host->info_at(fd, "", false, &info) != 0 || info.kind != host_kind_file) {
    host->close(fd);
    return dos_fail(doserr_access_denied, EACCES);
  }
  if (changes_contents(open_flags) && info.link_count > 1) return replace_link(place, open_flags, fd, info);
  if ((open_flags & O_TRUNC) != 0 && info.size > 0 && host->resize(fd, 0) != 0) {
    int why = errno;
    host->close(fd);
    return dos_fail_host(why, false);
  }
  return fd;
}

// A host file read where its path names it exactly: one open, no walk.
// -1 (nothing recorded) sends the caller the long way.
int open_exact_host_file(const char* path) {
  char joined[max_path_length + 2];
  if (!exact_host_path(path, joined, sizeof joined)) return -1;
  int fd = host->open_at(host_cwd, joined, host_open_read | host_open_nonblock, 0);
  if (fd < 0) return -1;
  host_file_info info;
  if (host->info_at(fd, "", false, &info) != 0 || info.kind != host_kind_file) {
    host->close(fd);
    return -1;
  }
  return fd;
}

int write_all(int fd, const char* bytes, unsigned count, unsigned* stored) {
  *stored = 0;
  while (*stored < count) {
    long n = host->write(fd, bytes + *stored, count - *stored);
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    *stored += static_cast<unsigned>(n);
  }
  return 0;
}

}  // namespace

int _sopen(const char* path, int open_flags, int /*share_flags*/, int permission) {
  errno_keeper keep;
  int handle = free_handle();
  if (handle < 0) return dos_fail(doserr_too_many_open_files, EMFILE);
  if (drive_is_fat(drive_of_path(path))) {
    fat_file* file = fat_open(path, open_flags, permission);
    if (file == nullptr) return -1;
    handles[handle] = {true, (open_flags & access_mask) != O_RDONLY, -1, file, drive_of_path(path)};
    return handle;
  }
  int fd = wants_write(open_flags) ? -1 : open_exact_host_file(path);
  if (fd >= 0) {
    handles[handle] = {true, false, fd, nullptr, drive_of_path(path)};
    return handle;
  }
  host_place place;
  if (find_place(path, &place) != 0) return -1;
  int why = refusal(place, open_flags);
  fd = why != 0 ? dos_fail_host(why, false) : open_regular(place, open_flags, permission);
  close_place(&place);
  if (fd < 0) return -1;
  handles[handle] = {true, (open_flags & access_mask) != O_RDONLY, fd, nullptr, drive_of_path(path)};
  return handle;
}

int _read(int handle, void* buffer, unsigned count) {
  errno_keeper keep;
  open_file* file = file_of(handle);
  if (file == nullptr) return dos_fail(doserr_invalid_handle, EBADF);
  if (file->fat != nullptr) return fat_read(file->fat, buffer, count);
  long n = host->read(file->host_fd, buffer, count);
  if (n < 0) return dos_fail(errno == EBADF ? doserr_invalid_handle : doserr_read_fault, EBADF);
  return static_cast<int>(n);
}

int _write(int handle, const void* buffer, unsigned count) {
  errno_keeper keep;
  open_file* file = file_of(handle);
  if (file == nullptr || !file->writable) return dos_fail(doserr_invalid_handle, EBADF);
  if (file->fat != nullptr) return fat_write(file->fat, buffer, count);
  unsigned stored = 0;
  int why = write_all(file->host_fd, static_cast<const char*>(buffer), count, &stored);
  // A full folder drive stores less than asked, which no message explains.
  if (why == ENOSPC || why == EDQUOT) drives_tell_full(file->drive);
  if (why == 0 || stored > 0) return static_cast<int>(stored);
  if (why == ENOSPC || why == EDQUOT || why == EFBIG) return dos_fail(doserr_disk_full, ENOSPC);
  return dos_fail(why == EBADF ? doserr_invalid_handle : doserr_write_fault, EBADF);
}

int _close(int handle) {
  errno_keeper keep;
  open_file* file = file_of(handle);
  if (file == nullptr) return dos_fail(doserr_invalid_handle, EBADF);
  file->in_use = false;
  if (file->fat != nullptr) {
    fat_file* fat = file->fat;
    file->fat = nullptr;
    return fat_close(fat);
  }
  if (host->close(file->host_fd) != 0) return dos_fail(doserr_write_fault, EBADF);
  return 0;
}

void close_all_files() {
  for (int handle = first_file_handle; handle < handle_count; ++handle) {
    if (handles[handle].in_use) _close(handle);
  }
}

}  // namespace flopgen
