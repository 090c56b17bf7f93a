// The open files of a folder drive, and the dates of files just read.
//
// A file read while a listing of its folder is under way is opened in the
// folder the listing holds, the one its steps read; only the name is looked
// up, as it is then. The date of a file just read and closed is the one its
// descriptor showed, the file whose bytes were read, unless this program
// changed that file meanwhile or did anything else on a folder since.
#include "platform/drives/folder_files.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_fcntl.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/name_pattern.h"
#include "platform/drives/drive_ops.h"
#include "platform/drives/drive_set.h"
#include "platform/drives/folder_index.h"
#include "platform/drives/folder_listings.h"

namespace flopgen {

struct folder_file : drive_file {
  int host_fd;
  bool reading_only;
  bool on_drive;
  bool in_listing;        // opened in the folder of a listing under way
  bool identity_known;    // opened shows the file behind the descriptor
  bool changed_by_us;     // written, stamped or made read-only since the open
  host_file_info opened;  // as the descriptor showed it at the open
  std::string path;       // the DOS path it was opened by, when reading only
};

namespace {

constexpr int access_mask = 0x0003;

int host_fd_of(drive_file* file) { return static_cast<folder_file*>(file)->host_fd; }

bool same_file(const host_file_info& a, const host_file_info& b) {
  return a.device == b.device && a.inode == b.inode;
}

void remember_read(drive_set& drives, const folder_file& file) {
  if (!file.reading_only || !file.identity_known || file.changed_by_us) return;
  folder_closed_read& last_read = drives.folder_files.last_read;
  last_read.valid = true;
  last_read.path = file.path;
  last_read.on_drive = file.on_drive;
  last_read.in_listing = file.in_listing;
  last_read.generation = folder_index_generation(drives);
  last_read.info = file.opened;
}

}  // namespace

void folder_note_own_change(drive_set& drives, const host_file_info* changed) {
  for (folder_file* file : drives.folder_files.open) {
    if (changed == nullptr || !file->identity_known || same_file(file->opened, *changed)) file->changed_by_us = true;
  }
}

void folder_forget_last_read(drive_set& drives) { drives.folder_files.last_read.valid = false; }

bool folder_take_last_read(drive_set& drives, const char* path, folder_closed_read* read) {
  folder_closed_read& last_read = drives.folder_files.last_read;
  bool usable = last_read.valid && last_read.generation == folder_index_generation(drives) && last_read.path == path;
  last_read.valid = false;
  if (usable) *read = last_read;
  return usable;
}

namespace {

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
// file with more than one link is never changed in place. opened is what
// the descriptor showed; *known false when the name got a new file.
int open_regular(drive_set& drives, const host_place& place, int open_flags, int permission, host_file_info* opened,
                 bool* known) {
  *known = false;
  int fd = host->open_at(place.dir_fd, place.name, probe_flags_for(open_flags, place.on_drive),
                         host_permission_for(permission));
  if (fd < 0) return dos_fail_host(errno == ELOOP ? EACCES : errno, false);
  host_file_info& info = *opened;
  if (host->info_at(fd, "", false, &info) != 0 || info.kind != host_kind_file) {
    host->close(fd);
    return dos_fail(doserr_access_denied, EACCES);
  }
  if (changes_contents(open_flags) && info.link_count > 1) return replace_link(place, open_flags, fd, info);
  if ((open_flags & O_TRUNC) != 0 && info.size > 0) {
    folder_note_own_change(drives, &info);
    if (host->resize(fd, 0) != 0) {
      int why = errno;
      host->close(fd);
      return dos_fail_host(why, false);
    }
  }
  *known = true;
  return fd;
}

// The descriptor of a regular file opened for reading, checked as
// open_regular checks it, or -1 (nothing recorded).
int checked_read_open(int dir_fd, const char* name, bool on_drive, host_file_info* opened) {
  int fd = host->open_at(dir_fd, name, host_open_read | host_open_nonblock | (on_drive ? host_open_nofollow : 0), 0);
  if (fd < 0) return -1;
  if (host->info_at(fd, "", false, opened) != 0 || opened->kind != host_kind_file) {
    host->close(fd);
    return -1;
  }
  return fd;
}

// A host file read where its path names it exactly: one open, no walk.
// -1 (nothing recorded) sends the caller the long way.
int open_exact_host_file(const char* path, host_file_info* opened) {
  char joined[max_path_length + 2];
  if (!exact_host_path(path, joined, sizeof joined)) return -1;
  return checked_read_open(host_cwd, joined, false, opened);
}

// A file named in the folder of a listing under way, opened there for
// reading by its exact name; -1 (nothing recorded) when it is not there as
// written or is no file, so the caller takes the long way, which looks for
// it ignoring case and says why it fails.
int open_in_listed_folder(drive_set& drives, const char* path, host_file_info* opened, bool* on_drive) {
  const char* name = nullptr;
  int folder_fd = folder_listing_holding(drives, path, &name, on_drive);
  if (folder_fd < 0 || holds_wildcard(path)) return -1;
  // Only a path the long way would take at all.
  split_path parts;
  if (split_dos_path(path, &parts) != 0) return -1;
  return checked_read_open(folder_fd, name, *on_drive, opened);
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

drive_file* new_file(drive_set& drives, int fd, int open_flags, bool on_drive, bool in_listing,
                     const host_file_info& opened, bool known, const char* path) {
  bool reading_only = !opens_for_writing(open_flags);
  auto* file = new folder_file{{&folder_drive_ops, &drives}, fd, reading_only, on_drive, in_listing, known, false,
                               opened, reading_only ? path : ""};
  drives.folder_files.open.push_back(file);
  return file;
}

}  // namespace

drive_file* folder_open_directly(drive_set& drives, const char* path, int open_flags) {
  folder_forget_last_read(drives);
  if (opens_for_writing(open_flags)) return nullptr;
  host_file_info opened;
  bool on_drive = false;
  int fd = open_in_listed_folder(drives, path, &opened, &on_drive);
  bool in_listing = fd >= 0;
  if (fd < 0) fd = open_exact_host_file(path, &opened);
  return fd >= 0 ? new_file(drives, fd, open_flags, on_drive, in_listing, opened, true, path) : nullptr;
}

drive_file* folder_open(drive_set& drives, const host_place& found, const char* path, int open_flags, int permission) {
  // Only a create may add a name; the folder's names are kept true for it.
  bool may_add = (open_flags & O_CREAT) != 0;
  folder_change change{};
  if (may_add) change = folder_change_begin(found.dir_fd);
  host_file_info opened{};
  bool known = false;
  int fd = open_regular(drives, found, open_flags, permission, &opened, &known);
  if (may_add) folder_change_done(drives, change, found.name, fd >= 0 ? folder_name_added : folder_change_failed);
  if (fd < 0) return nullptr;
  return new_file(drives, fd, open_flags, found.on_drive, false, opened, known, path);
}

int folder_read(drive_file* file, void* buffer, unsigned count) {
  long n = host->read(host_fd_of(file), buffer, count);
  if (n < 0) return dos_fail(errno == EBADF ? doserr_invalid_handle : doserr_read_fault, EBADF);
  return static_cast<int>(n);
}

int folder_write(drive_file* file, const void* buffer, unsigned count) {
  folder_forget_last_read(*file->drives);
  const folder_file* written = static_cast<folder_file*>(file);
  folder_note_own_change(*file->drives, written->identity_known ? &written->opened : nullptr);
  unsigned stored = 0;
  int why = write_all(host_fd_of(file), static_cast<const char*>(buffer), count, &stored);
  // A short count says why, as a failed write does: no room, or the medium.
  if (why != 0) errno = why == EDQUOT ? ENOSPC : why;
  if (why == 0 || stored > 0) return static_cast<int>(stored);
  if (why == ENOSPC || why == EDQUOT || why == EFBIG) return dos_fail(doserr_disk_full, ENOSPC);
  return dos_fail(why == EBADF ? doserr_invalid_handle : doserr_write_fault, EBADF);
}

int folder_close(drive_file* file) {
  auto* closing = static_cast<folder_file*>(file);
  int fd = closing->host_fd;
  std::vector<folder_file*>& open = file->drives->folder_files.open;
  open.erase(std::find(open.begin(), open.end(), closing));
  remember_read(*file->drives, *closing);
  delete closing;
  if (host->close(fd) != 0) return dos_fail(doserr_write_fault, EBADF);
  return 0;
}

}  // namespace flopgen
