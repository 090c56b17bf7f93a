#include "platform/drives/blank_image.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/drives/drive_set.h"
#include "platform/host/host_calls.h"
#include "platform/host/host_conventions.h"
#include "platform/host/process_ending.h"

namespace flopgen {

namespace {

constexpr int temporary_name_tries = 100;
constexpr char temporary_mark[] = ".flopgen-";
constexpr std::size_t tag_digits = 8;

void remove_temporary_in_making(blank_in_making& made) {
  if (made.held == 0) return;
  made.held = 0;
  host->unlink_at(host_cwd, made.path, false);
}

// A way out's undo, for every drive's temporary: async-signal-safe.
void remove_temporaries_in_making(void* context) {
  blank_in_making* blanks = static_cast<blank_in_making*>(context);
  for (int drive = 0; drive < drive_letters; ++drive) remove_temporary_in_making(blanks[drive]);
}

unsigned temporary_tag(int attempt) {
  std::uint64_t mix = static_cast<std::uint64_t>(host_now_nanoseconds());
  mix ^= static_cast<std::uint64_t>(host_process_id()) << 32;
  mix += std::uint64_t{0x9E3779B97F4A7C15U} * static_cast<std::uint64_t>(attempt + 1);
  mix ^= mix >> 31;
  mix *= 0xBF58476D1CE4E5B9ULL;
  mix ^= mix >> 29;
  return static_cast<unsigned>(mix);
}

// The length of path's folder part, its last '/' included.
int folder_length(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<int>(slash + 1 - path);
}

// ".NAME.flopgen-XXXXXXXX" in path's folder, so putting it in place stays
// within one file system.
bool temporary_beside(const char* path, int attempt, char* temporary) {
  int folder = folder_length(path);
  return _snprintf(temporary, blank_temporary_room, "%.*s.%s%s%08x", folder, path, path + folder, temporary_mark,
                   temporary_tag(attempt)) >= 0;
}

bool same_file(int fd, const char* name) {
  host_file_info held;
  host_file_info named;
  return host->info_at(fd, "", false, &held) == 0 && host->info_at(host_cwd, name, false, &named) == 0 &&
         held.device == named.device && held.inode == named.inode;
}

// 1 locked and still the file at the name; 0 a sweep took it between
// the open and the lock (it is gone, or going); -1 failed with errno.
// Where the host has no locks it is written unlocked, and no sweep can
// take it either.
int lock_temporary(int fd, const char* name) {
  if (host->lock(fd) != 0 && errno == EWOULDBLOCK) return 0;
  return same_file(fd, name) ? 1 : 0;
}

// One attempt: 1 made (*fd), 0 the name was taken (by another file, or by
// a sweep), -1 failed with errno.
int try_temporary(blank_in_making& making, int* fd) {
  int flags = host_open_read | host_open_write | host_open_create | host_open_exclusive;
  *fd = host->open_at(host_cwd, making.path, flags, 0666);
  if (*fd < 0) return errno == EEXIST ? 0 : -1;
  making.held = 1;
  int locked = lock_temporary(*fd, making.path);
  if (locked > 0) return 1;
  int error = errno;
  // A file the sweep took is not this run's to remove.
  making.held = 0;
  host->close(*fd);
  *fd = -1;
  errno = error;
  return locked;
}

// A new file under a name no one else has; -1 with errno otherwise.
int open_temporary(const char* path, blank_in_making& making, int* fd) {
  for (int attempt = 0; attempt < temporary_name_tries; ++attempt) {
    if (!temporary_beside(path, attempt, making.path)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int tried = try_temporary(making, fd);
    if (tried != 0) return tried > 0 ? 0 : -1;
  }
  return -1;
}

// The ways out reach the temporaries while any is held, and only then:
// the drives that hold them may be gone after.
void watch_temporaries(drive_set& drives) { process_ending_undo(remove_temporaries_in_making, drives.blanks); }

void unwatch_if_none_held(drive_set& drives) {
  for (const blank_in_making& making : drives.blanks) {
    if (making.held != 0) return;
  }
  process_ending_withdraw(remove_temporaries_in_making, drives.blanks);
}

void discard_temporary(drive_set& drives, blank_in_making& making) {
  errno_keeper keep;
  remove_temporary_in_making(making);
  unwatch_if_none_held(drives);
}

void say_trouble(char* trouble, std::size_t size, const char* why) { _snprintf(trouble, size, "%s", why); }

void say_open_trouble(int error, char* trouble, std::size_t size) {
  if (error == ENOENT) return say_trouble(trouble, size, "cannot be used: its folder does not exist");
  if (!host_out_of_descriptors(error)) return say_trouble(trouble, size, "cannot be used: the image cannot be created");
  _snprintf(trouble, size, "cannot be used: the image cannot be created (%s)", std::strerror(error));
}

void say_write_trouble(int error, char* trouble, std::size_t size) {
  if (error == ENOSPC || error == EDQUOT) {
    return say_trouble(trouble, size, "cannot be used: no room for the blank image on the host");
  }
  say_trouble(trouble, size, "cannot be used: the blank image cannot be written");
}

// A leftover: ".NAME.flopgen-" and eight hexadecimal digits.
bool is_temporary_of(const char* entry, const char* name) {
  std::size_t length = std::strlen(name);
  if (entry[0] != '.' || std::strncmp(entry + 1, name, length) != 0) return false;
  const char* mark = entry + 1 + length;
  if (std::strncmp(mark, temporary_mark, sizeof temporary_mark - 1) != 0) return false;
  const char* tag = mark + sizeof temporary_mark - 1;
  if (std::strlen(tag) != tag_digits) return false;
  for (const char* digit = tag; *digit != '\0'; ++digit) {
    bool hex = (*digit >= '0' && *digit <= '9') || (*digit >= 'a' && *digit <= 'f');
    if (!hex) return false;
  }
  return true;
}

struct sweep {
  int folder_fd;
  const char* name;
  bool held;  // some temporary is being written by someone
};

// Whoever writes a temporary holds its lock until it is in place or gone,
// so one whose lock can be had was left by a run that ended.
bool remove_if_left(const char* entry, void* context) {
  sweep& s = *static_cast<sweep*>(context);
  if (!is_temporary_of(entry, s.name)) return true;
  int fd = host->open_at(s.folder_fd, entry, host_open_read | host_open_write | host_open_nofollow | host_open_nonblock, 0);
  if (fd < 0) return true;
  host_file_info info;
  bool plain_file = host->info_at(fd, "", false, &info) == 0 && info.kind == host_kind_file;
  if (plain_file && host->lock(fd) == 0) {
    host->unlink_at(s.folder_fd, entry, false);
  } else if (plain_file && errno == EWOULDBLOCK) {
    s.held = true;
  }
  host->close(fd);
  return true;
}

// The folder part of path ("." for none), or false when it is too long.
bool folder_of(const char* path, char* folder_path, std::size_t size) {
  int folder = folder_length(path);
  if (folder >= static_cast<int>(size)) return false;
  if (folder == 0) {
    std::strcpy(folder_path, ".");
  } else {
    std::memcpy(folder_path, path, static_cast<std::size_t>(folder));
    folder_path[folder] = '\0';
  }
  return true;
}

// A folder the host will not open for this user, or one whose file system
// takes no sync, keeps its names as the host keeps them: nothing more can
// be asked of it.
bool sync_refused_by_host(int error) { return error == EACCES || error == EPERM || error == EINVAL || error == ENOTSUP; }

// The image's name put in place is on what holds the folder, so a host
// crash after a diskette is called done cannot lose it. 0 also where the
// host offers no way to ask it; -1 with errno when it failed.
int sync_names_beside(const char* path) {
  char folder_path[max_path_length + 1];
  if (!folder_of(path, folder_path, sizeof folder_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = host->open_at(host_cwd, folder_path, host_open_read | host_open_directory, 0);
  if (fd < 0) return sync_refused_by_host(errno) ? 0 : -1;
  int synced = host->sync_folder(fd);
  int error = errno;
  host->close(fd);
  errno = error;
  return synced == 0 || sync_refused_by_host(error) ? 0 : -1;
}

// Where the host takes no rename that refuses to replace (NFS, 9p, FUSE
// answer EINVAL), a link refuses just as well: the temporary's own name is
// then removed after.
int put_in_place(blank_in_making& making, const char* path) {
  if (host->rename_at(host_cwd, making.path, path, false) == 0) {
    making.held = 0;
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return host->link_at(host_cwd, making.path, path);
}

}  // namespace

int blank_image_begin(drive_set& drives, int drive, const char* path, fat_medium_place place, bool verify, int* fd,
                      char* trouble, std::size_t size) {
  blank_in_making& making = drives.blanks[drive];
  watch_temporaries(drives);
  if (open_temporary(path, making, fd) != 0) {
    say_open_trouble(errno, trouble, size);
    unwatch_if_none_held(drives);
    return -1;
  }
  place.blanks_before = drives.blanks_made++;
  if (fat_format_blank_diskette(*fd, place, verify) == 0) return 0;
  int error = errno;
  host->close(*fd);
  *fd = -1;
  discard_temporary(drives, making);
  say_write_trouble(error, trouble, size);
  return -1;
}

bool blank_image_in_making(const drive_set& drives, int drive) { return drives.blanks[drive].held != 0; }

int blank_image_put_in_place(drive_set& drives, int drive, int fd, const char* path) {
  blank_in_making& making = drives.blanks[drive];
  // The one barrier of a new image: all of it is on the host's disk before
  // its name is.
  bool synced = host->sync(fd) == 0;
  int placed = put_in_place(making, path);
  // The name left over: a link's temporary, or one that could not go.
  discard_temporary(drives, making);
  if (placed != 0) return -1;
  // Its removed temporary's name too.
  bool names_synced = sync_names_beside(path) == 0;
  if (!synced) return -1;
  return names_synced ? 0 : blank_image_unsure;
}

bool blank_image_is_temporary_of(const char* temporary, const char* path) {
  int folder = folder_length(path);
  return std::strncmp(temporary, path, static_cast<std::size_t>(folder)) == 0 &&
         std::strchr(temporary + folder, '/') == nullptr && is_temporary_of(temporary + folder, path + folder);
}

bool blank_image_sweep(const char* path) {
  errno_keeper keep;
  char folder_path[max_path_length + 1];
  if (!folder_of(path, folder_path, sizeof folder_path)) return false;
  sweep s{host->open_at(host_cwd, folder_path, host_open_read | host_open_directory, 0), path + folder_length(path),
          false};
  if (s.folder_fd < 0) return false;
  host->list_names(s.folder_fd, remove_if_left, &s);
  host->close(s.folder_fd);
  return s.held;
}

}  // namespace flopgen
