/*
 * Turns the program's own host calls into Linux system calls. Most of the functions sit in
 * real_host_calls, which callers reach through the host pointer; a group of host_ functions for
 * the console, the program's path, sleeping and leaving the process is called directly. Flags,
 * file kinds and times are translated on the way in and out, and failures mostly come back as -1
 * or null with errno set. The signal functions share one set of changed signals, which a caller
 * fetches with host_changed_signals and hands to run_and_wait, so that a started command gets the
 * default actions back.
 */
#include "platform/host/host_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <langinfo.h>
#include <spawn.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace flopgen {

namespace {

// O_CLOEXEC goes on every open, so a spawned command sees a descriptor only after
// real_set_inheritable clears the mark. O_NOCTTY keeps an opened terminal from becoming the
// controlling one. With neither read nor write asked for, the result is O_RDONLY, which is what
// opening a directory needs.
int to_posix_open_flags(int flags) {
  int posix = O_CLOEXEC | O_NOCTTY;
  bool reads = (flags & host_open_read) != 0;
  bool writes = (flags & host_open_write) != 0;
  posix |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (flags & host_open_create) posix |= O_CREAT;
  if (flags & host_open_truncate) posix |= O_TRUNC;
  if (flags & host_open_directory) posix |= O_DIRECTORY;
  if (flags & host_open_nofollow) posix |= O_NOFOLLOW;
  if (flags & host_open_nonblock) posix |= O_NONBLOCK;
  if (flags & host_open_append) posix |= O_APPEND;
  if (flags & host_open_exclusive) posix |= O_EXCL;
  return posix;
}

// Every call that takes a folder descriptor goes through here, so host_cwd works wherever a dir_fd
// does.
int posix_dir_fd(int dir_fd) { return dir_fd == host_cwd ? AT_FDCWD : dir_fd; }

// The permission counts only when the open creates a file, and the process's umask still takes
// bits away from it.
int real_open_at(int dir_fd, const char* name, int flags, int permission) {
  int fd;
  do {
    fd = ::openat(posix_dir_fd(dir_fd), name, to_posix_open_flags(flags), static_cast<mode_t>(permission));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Not repeated on EINTR, unlike the reads and writes: Linux has let the descriptor go by then, and
// a second close could hit a file that was given the same number meanwhile.
int real_close(int fd) { return ::close(fd); }

long real_read(int fd, void* buffer, std::size_t count) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// May store fewer bytes than asked; the loop over the rest is the caller's. Only an interruption
// before the first byte is retried here.
long real_write(int fd, const void* buffer, std::size_t count) {
  ssize_t n;
  do {
    n = ::write(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// A symlink shows up as one only when the stat did not follow it; otherwise the kind is that of
// its target.
int kind_of(mode_t mode) {
  if (S_ISREG(mode)) return host_kind_file;
  if (S_ISDIR(mode)) return host_kind_directory;
  if (S_ISLNK(mode)) return host_kind_symlink;
  return host_kind_other;
}

// An empty name asks about dir_fd itself, through AT_EMPTY_PATH. That is how an opened file is
// checked on its descriptor, where a rename in between changes nothing.
int real_info_at(int dir_fd, const char* name, bool follow_links, host_file_info* info) {
  struct stat st;
  int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (name[0] == '\0') flags |= AT_EMPTY_PATH;
  if (::fstatat(posix_dir_fd(dir_fd), name, &st, flags) != 0) return -1;
  info->kind = kind_of(st.st_mode);
  // The owner's mode bit alone, whoever is asking; real_may_write_at answers for the process
  // itself.
  info->owner_writable = (st.st_mode & S_IWUSR) != 0;
  info->permission = static_cast<int>(st.st_mode & 07777);
  info->size = static_cast<long long>(st.st_size);
  info->mtime = static_cast<long long>(st.st_mtim.tv_sec);
  info->device = static_cast<long long>(st.st_dev);
  info->inode = static_cast<long long>(st.st_ino);
  info->modified_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  info->changed_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  info->link_count = static_cast<long long>(st.st_nlink);
  info->group = static_cast<long long>(st.st_gid);
  // The device a node stands for, while info->device is the file system the node lies on; 0 for
  // anything but a block or character device.
  info->node_device = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) ? static_cast<long long>(st.st_rdev) : 0;
  return 0;
}

// Calls visit for each name but "." and "..", until it returns false, which still counts as
// success. The duplicate shares its read position with the caller's descriptor, so without the
// rewind a second listing would start where the first one ended.
int real_list_names(int dir_fd, bool (*visit)(const char*, void*), void* context) {
  // A duplicate, so closedir leaves the caller's descriptor open.
  int own_fd = ::fcntl(posix_dir_fd(dir_fd), F_DUPFD_CLOEXEC, 0);
  if (own_fd < 0) return -1;
  DIR* dir = ::fdopendir(own_fd);
  if (dir == nullptr) {
    // fdopendir takes the descriptor over only when it succeeds, so here it is still ours to
    // close, and the close must not replace the errno to be reported.
    int saved = errno;
    ::close(own_fd);
    errno = saved;
    return -1;
  }
  ::rewinddir(dir);
  int result = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; errno, cleared before each call, tells
    // the two apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = -1;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!visit(entry->d_name, context)) break;
  }
  int saved = errno;
  ::closedir(dir);
  errno = saved;
  return result;
}

int real_unlink_at(int dir_fd, const char* name, bool directory) {
  return ::unlinkat(posix_dir_fd(dir_fd), name, directory ? AT_REMOVEDIR : 0);
}

int real_chmod_at(int dir_fd, const char* name, int permission) {
  return ::fchmodat(posix_dir_fd(dir_fd), name, static_cast<mode_t>(permission), AT_SYMLINK_NOFOLLOW);
}

// Sets the access time to the same second as well. A link itself is stamped, not its target.
int real_set_mtime_at(int dir_fd, const char* name, long long mtime) {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(mtime);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::utimensat(posix_dir_fd(dir_fd), name, times, AT_SYMLINK_NOFOLLOW);
}

void* real_allocate(std::size_t size) { return std::malloc(size); }
void real_release(void* block) { std::free(block); }

// Compares up to the change's "=" and then wants one in the entry at that place. The change
// "PATH=/x" gives length 4, so "PATH=/bin" matches, while "PATHEXT=1" does not, having an "E" at
// index 4.
bool same_variable(const char* entry, const char* change) {
  const char* equals = std::strchr(change, '=');
  std::size_t length = equals != nullptr ? static_cast<std::size_t>(equals - change) : std::strlen(change);
  return std::strncmp(entry, change, length) == 0 && entry[length] == '=';
}

bool is_changed(const char* entry, const char* const* changes) {
  for (const char* const* change = changes; *change != nullptr; ++change) {
    if (same_variable(entry, *change)) return true;
  }
  return false;
}

// The inherited environment with the changes put in; freed by the caller.
char** environment_with(const char* const* changes) {
  // An upper bound: inherited entries that a change replaces are counted too but not copied.
  // calloc's zeros supply the closing null wherever the list ends.
  std::size_t count = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) ++count;
  for (const char* const* change = changes; *change != nullptr; ++change) ++count;
  char** result = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
  if (result == nullptr) return nullptr;
  std::size_t at = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!is_changed(*entry, changes)) result[at++] = *entry;
  }
  // The strings are borrowed from environ and from the caller, so only the array is freed, and
  // changes must stay alive until the spawn is done.
  for (const char* const* change = changes; *change != nullptr; ++change) result[at++] = const_cast<char*>(*change);
  return result;
}

// A command starts with the defaults of what the run changed, as from a
// shell; each is reset once, and the rest are left as they are.
int spawn_with_default_signals(pid_t* child, const char* path, char* const* arguments, char** environment,
                               const host_signal_list* defaults) {
  // The spawn functions return their error number instead of setting errno, and this function
  // passes it on the same way. Once the attributes are set up, every path runs to the destroy,
  // with later steps skipped after an error.
  posix_spawnattr_t attributes;
  int error = ::posix_spawnattr_init(&attributes);
  if (error != 0) return error;
  sigset_t reset;
  sigemptyset(&reset);
  for (int i = 0; defaults != nullptr && i < defaults->count; ++i) sigaddset(&reset, defaults->numbers[i]);
  error = ::posix_spawnattr_setsigdefault(&attributes, &reset);
  if (error == 0) error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  if (error == 0) error = ::posix_spawn(child, path, nullptr, &attributes, arguments, environment);
  ::posix_spawnattr_destroy(&attributes);
  return error;
}

// Returns the command's exit status, or 128 plus the signal that ended it, as a shell does: SIGINT
// is 2 and gives 130. -1 means that it could not be started or waited for. The path is used as
// given, with no search on PATH.
int real_run_and_wait(const char* path, char* const* arguments, const char* const* changes,
                      const host_signal_list* defaults) {
  pid_t child = 0;
  char** environment = changes != nullptr ? environment_with(changes) : environ;
  if (environment == nullptr) return -1;
  int error = spawn_with_default_signals(&child, path, arguments, environment, defaults);
  if (environment != environ) std::free(environment);
  if (error != 0) {
    errno = error;
    return -1;
  }
  int status = 0;
  // A signal handled here while the command runs only interrupts the wait; leaving then would
  // abandon a running child.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Reads at an offset without moving the descriptor's own position, so it can be mixed with
// real_read on one descriptor.
long real_read_at(int fd, void* buffer, std::size_t count, long long offset) {
  ssize_t n;
  do {
    n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long real_write_at(int fd, const void* buffer, std::size_t count, long long offset) {
  ssize_t n;
  do {
    n = ::pwrite(fd, buffer, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// lseek, since a block device's stat size is 0.
long long real_size_of(int fd) { return static_cast<long long>(::lseek(fd, 0, SEEK_END)); }

int real_resize(int fd, long long size) { return ::ftruncate(fd, static_cast<off_t>(size)); }

// fdatasync writes the data and what is needed to read it back, such as a new size, but may leave
// out the timestamps.
int real_sync(int fd) {
  int result;
  do {
    result = ::fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// One transfer with O_DIRECT set on fd's open file, its flags put back
// after; -1 with fcntl's errno (EINVAL where the file system takes no
// direct transfers) when it cannot be set.
template <typename Transfer>
long directly(int fd, Transfer transfer) {
  // O_DIRECT belongs to the open file, not to this descriptor, so duplicates of it have the flag
  // too until it is put back.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return -1;
  long n = transfer();
  // Kept across the second fcntl, since callers decide by EINVAL whether to try another way.
  int error = errno;
  ::fcntl(fd, F_SETFL, flags);
  errno = error;
  return n;
}

long read_directly(int fd, void* aligned, std::size_t count, long long offset) {
  return directly(fd, [&] { return real_read_at(fd, aligned, count, offset); });
}

// For a file system that takes no direct reads: its clean cached pages
// are dropped, so the read goes to what holds them.
long read_after_dropping_cache(int fd, void* buffer, std::size_t count, long long offset) {
  // The advice drops only clean pages, so what was written must reach the medium first; otherwise
  // the read could be answered from memory.
  if (::fdatasync(fd) != 0) return -1;
  ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(count), POSIX_FADV_DONTNEED);
  return real_read_at(fd, buffer, count, offset);
}

// Bytes [offset, offset + count) through a buffer aligned to block, read
// as whole blocks: -1 with EINVAL when the medium wants larger ones.
long read_in_blocks(int fd, void* buffer, std::size_t count, long long offset, long long block, bool direct) {
  // For offset 1000, count 100 and block 512, first is 512 and end is 1611 / 512 * 512 = 1536, so
  // 1024 bytes are read and the wanted ones start 488 in.
  long long first = offset / block * block;
  long long end = (offset + static_cast<long long>(count) + block - 1) / block * block;
  std::size_t span = static_cast<std::size_t>(end - first);
  void* aligned = nullptr;
  if (::posix_memalign(&aligned, static_cast<std::size_t>(block), span) != 0) {
    errno = ENOMEM;
    return -1;
  }
  long n = direct ? read_directly(fd, aligned, span, first) : read_after_dropping_cache(fd, aligned, span, first);
  long skipped = static_cast<long>(offset - first);
  // A read cut short counts only past the skipped bytes: with 488 skipped, 500 read leave 12, and
  // 488 or fewer leave 0, the same as at the end of the file.
  long got = n < 0 ? -1 : n <= skipped ? 0 : std::min(static_cast<long>(count), n - skipped);
  if (got > 0) std::memcpy(buffer, static_cast<char*>(aligned) + skipped, static_cast<std::size_t>(got));
  int error = errno;
  std::free(aligned);
  errno = error;
  return got;
}

// Direct reads want whole blocks of the medium: a diskette's 512-byte
// sector is tried first, so little more than what was written is read,
// then the largest block any disk has.
long real_read_from_medium(int fd, void* buffer, std::size_t count, long long offset) {
  constexpr long long blocks[] = {512, 4096};
  for (long long block : blocks) {
    // Only EINVAL moves on to the next block size, and after the last one to the read that drops
    // the cache. Any other error is the medium's own answer and goes to the caller, who must not
    // get cached bytes in its place.
    long n = read_in_blocks(fd, buffer, count, offset, block, true);
    if (n >= 0 || errno != EINVAL) return n;
  }
  return read_in_blocks(fd, buffer, count, offset, 512, false);
}

// A direct write wants its memory aligned as the medium's blocks; 4096
// serves any disk. EINVAL (a file system or a block size that takes no
// direct write of these sectors) falls back to the cached write.
long real_write_to_medium(int fd, const void* buffer, std::size_t count, long long offset) {
  constexpr std::size_t alignment = 4096;
  void* aligned = nullptr;
  // With nothing to write, or no memory for the aligned copy, the cached write does the work, so a
  // success here does not prove that the bytes went out directly.
  if (count == 0 || ::posix_memalign(&aligned, alignment, count) != 0) return real_write_at(fd, buffer, count, offset);
  std::memcpy(aligned, buffer, count);
  long n = directly(fd, [&] { return real_write_at(fd, aligned, count, offset); });
  int error = errno;
  std::free(aligned);
  errno = error;
  if (n < 0 && errno == EINVAL) return real_write_at(fd, buffer, count, offset);
  return n;
}

// Length 0 means up to the end of the file. Pages not yet written out stay cached, so a sync has
// to come first if they are to go. posix_fadvise returns its error, which is moved into errno
// here.
int real_forget_cached(int fd) {
  int error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

// Without replace, the kernel itself refuses with EEXIST when the new name is taken, which leaves
// no gap between a check and the rename. Both names are in the same folder.
int real_rename_at(int dir_fd, const char* from, const char* to, bool replace) {
  int fd = posix_dir_fd(dir_fd);
  return ::renameat2(fd, from, fd, to, replace ? 0 : RENAME_NOREPLACE);
}

// Fails with EEXIST if the new name is taken. With flags 0, a symlink is linked as itself and not
// followed.
int real_link_at(int dir_fd, const char* from, const char* to) {
  int fd = posix_dir_fd(dir_fd);
  return ::linkat(fd, from, fd, to, 0);
}

// For a folder's descriptor: a file's own sync does not promise that its name, or a rename of it,
// is on the medium.
int real_sync_folder(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// A write lock over the whole file, held by the open file as flock's is
// (so a child handed the descriptor holds it too), but one that only a
// descriptor open for writing can take.
// command (F_OFD_SETLK or F_OFD_GETLK) on a write lock over the whole file.
int whole_file_lock(int fd, int command, struct flock* whole) {
  *whole = {};
  // The zeros set above matter: start 0 and length 0 cover the file to its end however far it
  // grows, and these commands demand a process id of 0.
  whole->l_type = F_WRLCK;
  whole->l_whence = SEEK_SET;
  int result;
  do {
    result = ::fcntl(fd, command, whole);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Does not wait. A lock held through another open file may be reported as EACCES or EAGAIN; both
// come out as EWOULDBLOCK, so callers have one value to test. Closing the last descriptor of this
// open file gives the lock up.
int real_lock(int fd) {
  struct flock whole;
  int result = whole_file_lock(fd, F_OFD_SETLK, &whole);
  if (result != 0 && errno == EACCES) errno = EWOULDBLOCK;
  return result;
}

// Returns 0 when writing is allowed and -1 otherwise, judged by the effective user and group, as
// an open would be, not by the real ones that faccessat takes by default.
int real_may_write_at(int dir_fd, const char* name) { return ::faccessat(posix_dir_fd(dir_fd), name, W_OK, AT_EACCESS); }

// Takes no lock: it asks whether one could be taken. A lock held through this same open file is no
// conflict and gives 0; one held through another gives 1.
int real_locked_elsewhere(int fd) {
  struct flock whole;
  if (whole_file_lock(fd, F_OFD_GETLK, &whole) != 0) return -1;
  return whole.l_type == F_UNLCK ? 0 : 1;
}

// 1 when the block device is set read-only, 0 when not, and -1 when it cannot be asked, as with an
// ordinary file.
int real_device_read_only(int fd) {
  int read_only = 0;
  if (::ioctl(fd, BLKROGET, &read_only) != 0) return -1;
  return read_only != 0 ? 1 : 0;
}

int real_set_inheritable(int fd, bool inheritable) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  flags = inheritable ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
  return ::fcntl(fd, F_SETFD, flags);
}

// The file lives in memory and goes away with its last descriptor; the name is a label and need
// not be unique.
int real_make_memory_file(const char* name) { return ::memfd_create(name, MFD_CLOEXEC); }

// Reports only the access mode and append; creation flags such as O_CREAT are not kept by the open
// file, so they cannot be asked for later.
int real_open_flags_of(int fd) {
  int posix = ::fcntl(fd, F_GETFL);
  if (posix < 0) return -1;
  int access = posix & O_ACCMODE;
  int flags = access == O_RDWR ? host_open_read | host_open_write : access == O_WRONLY ? host_open_write : host_open_read;
  if ((posix & O_APPEND) != 0) flags |= host_open_append;
  return flags;
}

}  // namespace

// The environment's locale is set just long enough to read its character set, then LC_CTYPE goes
// back to "C", so character handling elsewhere does not depend on the operator's settings. The
// comparison comes before that, since nl_langinfo's string may not outlive a setlocale.
bool host_console_is_utf8() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = ::nl_langinfo(CODESET);
  bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

bool host_is_terminal(int fd) { return ::isatty(fd) != 0; }

// Writes on until all bytes are out; false with errno set otherwise, when part may already have
// been written. A write of 0 bytes sets no errno, so EIO stands in for it, and stopping there
// avoids an endless loop.
bool host_console_write(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// Whether path is the file this process runs, where the host can tell.
bool names_running_program(const char* path) {
  struct stat candidate {};
  struct stat running {};
  if (::stat(path, &candidate) != 0 || !S_ISREG(candidate.st_mode)) return false;
  if (::stat("/proc/self/exe", &running) != 0) return true;
  return candidate.st_dev == running.st_dev && candidate.st_ino == running.st_ino;
}

// The folders resolved, the last name kept: a link there is the program as
// the operator placed it.
bool absolute_program_path(const char* path, char* buffer, std::size_t size) {
  // The path must contain a slash, or there is no folder to split off. The caller checks that for
  // a name it was given, and the candidates built from PATH have one by construction.
  const char* slash = std::strrchr(path, '/');
  const char* name = slash + 1;
  if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  // For "/tool" the folder is the slash itself, hence length 1 and not 0; for "bin/tool" it is 3.
  std::size_t folder_length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  if (folder_length >= static_cast<std::size_t>(PATH_MAX)) return false;
  char folder[PATH_MAX];
  std::memcpy(folder, path, folder_length);
  folder[folder_length] = '\0';
  char resolved[PATH_MAX];
  if (::realpath(folder, resolved) == nullptr) return false;
  // A root folder already ends in a slash, so "/" and "tool" give "/tool" and not "//tool".
  const char* separator = std::strcmp(resolved, "/") == 0 ? "" : "/";
  int length = std::snprintf(buffer, size, "%s%s%s", resolved, separator, name);
  return length > 0 && static_cast<std::size_t>(length) < size;
}

// The file execvp would have started for a bare name: the first executable
// match on PATH, an empty entry being the current folder.
bool program_on_search_path(const char* name, char* buffer, std::size_t size) {
  // Asked through the host table, so a table put in its place decides what PATH is.
  const char* search = host->environment("PATH");
  if (search == nullptr) search = "/bin:/usr/bin";
  for (const char* entry = search;; ++entry) {
    const char* end = std::strchr(entry, ':');
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
    char candidate[PATH_MAX];
    int made = length == 0 ? std::snprintf(candidate, sizeof candidate, "./%s", name)
                           : std::snprintf(candidate, sizeof candidate, "%.*s/%s", static_cast<int>(length), entry, name);
    struct stat facts {};
    // A candidate too long for the buffer is passed over, not used cut short. The first match
    // settles the search, even if its absolute path then cannot be made.
    if (made > 0 && made < static_cast<int>(sizeof candidate) && ::stat(candidate, &facts) == 0 &&
        S_ISREG(facts.st_mode) && ::access(candidate, X_OK) == 0) {
      return absolute_program_path(candidate, buffer, size);
    }
    if (end == nullptr) return false;
    // The loop's increment then steps over the colon, so "a::b" gives "a", an empty entry and "b",
    // and a colon at the end gives one last empty entry.
    entry = end;
  }
}

bool resolved_program_path(char* buffer, std::size_t size) {
  // readlink adds no closing zero and cuts a long path silently, so a result that fills the buffer
  // is refused: it may be cut, and the zero needs a byte.
  ssize_t n = ::readlink("/proc/self/exe", buffer, size);
  if (n <= 0 || static_cast<std::size_t>(n) >= size) return false;
  buffer[n] = '\0';
  return true;
}

}  // namespace

// started_as is whatever the starter passed and need not be true, so the path made from it is used
// only if it leads to the running program. Otherwise the kernel's own link is taken, which has
// links in the path resolved.
bool host_program_path(const char* started_as, char* buffer, std::size_t size) {
  if (started_as != nullptr && started_as[0] != '\0') {
    bool found = std::strchr(started_as, '/') != nullptr ? absolute_program_path(started_as, buffer, size)
                                                          : program_on_search_path(started_as, buffer, size);
    if (found && names_running_program(buffer)) return true;
  }
  return resolved_program_path(buffer, size);
}

namespace {

const char* real_environment(const char* name) { return std::getenv(name); }

void real_to_local_time(long long seconds, host_local_time* fields) {
  // struct tm counts years from 1900 and months from 0, so 1980-01-01 is year 80, month 0. A time
  // that cannot be converted comes out as that date, the first one a DOS timestamp can hold.
  time_t t = static_cast<time_t>(seconds);
  struct tm broken {};
  if (::localtime_r(&t, &broken) == nullptr) {
    *fields = {1980, 1, 1, 0, 0, 0};
    return;
  }
  *fields = {broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec};
}

long long real_from_local_time(const host_local_time& fields) {
  struct tm broken {};
  broken.tm_year = fields.year - 1900;
  broken.tm_mon = fields.month - 1;
  broken.tm_mday = fields.day;
  broken.tm_hour = fields.hour;
  broken.tm_min = fields.minute;
  broken.tm_sec = fields.second;
  // -1 lets mktime work out whether daylight saving time applied on that date; 0 would shift
  // summer times by an hour where it does. Fields out of range are carried over, so April 31
  // becomes May 1.
  broken.tm_isdst = -1;
  return static_cast<long long>(::mktime(&broken));
}

long long real_now_nanoseconds() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long real_now_seconds() { return static_cast<long long>(::time(nullptr)); }

// Taken from the user database for the real user id, not from HOME. The result lies in a static
// buffer that the next call overwrites; it is copied there because pw_dir points into room, which
// ends with this call.
const char* real_user_home() {
  static char home[4096];
  char room[4096];
  struct passwd entry {};
  struct passwd* found = nullptr;
  int error = ::getpwuid_r(::getuid(), &entry, room, sizeof room, &found);
  if (error != 0 || found == nullptr || found->pw_dir == nullptr) {
    // getpwuid_r returns its error, and finding no such user is no error at all to it, so errno is
    // filled in for both cases.
    errno = error != 0 ? error : ENOENT;
    return nullptr;
  }
  std::size_t length = std::strlen(found->pw_dir);
  if (length == 0 || length >= sizeof home) {
    errno = ENOENT;
    return nullptr;
  }
  std::memcpy(home, found->pw_dir, length + 1);
  return home;
}

}  // namespace

// Filled by name: two calls of one type cannot change places unseen.
const host_call_table real_host_calls = {
    .open_at = real_open_at,
    .close = real_close,
    .read = real_read,
    .write = real_write,
    .info_at = real_info_at,
    .list_names = real_list_names,
    .unlink_at = real_unlink_at,
    .chmod_at = real_chmod_at,
    .set_mtime_at = real_set_mtime_at,
    .allocate = real_allocate,
    .release = real_release,
    .run_and_wait = real_run_and_wait,
    .read_at = real_read_at,
    .write_at = real_write_at,
    .size_of = real_size_of,
    .resize = real_resize,
    .sync = real_sync,
    .read_from_medium = real_read_from_medium,
    .write_to_medium = real_write_to_medium,
    .forget_cached = real_forget_cached,
    .rename_at = real_rename_at,
    .link_at = real_link_at,
    .sync_folder = real_sync_folder,
    .lock = real_lock,
    .set_inheritable = real_set_inheritable,
    .open_flags_of = real_open_flags_of,
    .environment = real_environment,
    .now_seconds = real_now_seconds,
    .now_nanoseconds = real_now_nanoseconds,
    .to_local_time = real_to_local_time,
    .from_local_time = real_from_local_time,
    .user_home = real_user_home,
    .may_write_at = real_may_write_at,
    .locked_elsewhere = real_locked_elsewhere,
    .device_read_only = real_device_read_only,
    .make_memory_file = real_make_memory_file,
};

// Calls made through this pointer can be redirected by pointing it at another table; the host_
// functions defined here, such as host_console_write, mostly go straight to the system.
const host_call_table* host = &real_host_calls;

int host_process_id() { return static_cast<int>(::getpid()); }

// False when the group is unknown, its record does not fit in room, or the name with its closing
// zero does not fit in size bytes; name is then left untouched.
bool host_group_name(long long group, char* name, std::size_t size) {
  char room[4096];
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(static_cast<gid_t>(group), &entry, room, sizeof room, &found) != 0 || found == nullptr) return false;
  std::size_t length = std::strlen(found->gr_name);
  if (length >= size) return false;
  std::memcpy(name, found->gr_name, length + 1);
  return true;
}

void host_sleep_milliseconds(int milliseconds) {
  // 1500 milliseconds become 1 second and 500000000 nanoseconds. An interrupted sleep puts what is
  // left back into wait, so the loop sleeps only the rest; SA_RESTART does not restart nanosleep.
  timespec wait {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// ---- ways out of the process ----

namespace {

// The signals whose default action ends the process, but SIGPIPE and
// SIGXFSZ; the real-time ones are added where they are set up.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR, SIGSYS,
};
// Set to be ignored, so that a write to a closed pipe or past the file size limit fails with EPIPE
// or EFBIG and the writer can deal with it, instead of ending the process.
constexpr int failed_write_signals[] = {SIGPIPE, SIGXFSZ};

// What this process changed, for the commands it starts; for the life of
// the process, as the dispositions are.
sigset_t changed_signals;
// A sigset_t has to be emptied by sigemptyset before use; until the first note, this keeps
// host_changed_signals from reading the set.
bool changed_signals_begun = false;

void note_changed(int signal_number) {
  if (!changed_signals_begun) {
    sigemptyset(&changed_signals);
    changed_signals_begun = true;
  }
  sigaddset(&changed_signals, signal_number);
}

// One call a signal: the handler goes in, and one that was ignored at the
// start is put back, which a signal of it pending meanwhile (all are
// blocked while this runs) is dropped by.
void handle(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // The others wait while the handler runs, so it runs once at a time.
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction found {};
  if (::sigaction(signal_number, &action, &found) != 0) return;
  // Such a signal is not noted as changed either, so a command started under nohup, for one, goes
  // on ignoring SIGHUP.
  if (found.sa_handler == SIG_IGN) {
    ::sigaction(signal_number, &found, nullptr);
    return;
  }
  note_changed(signal_number);
}

void set_plain_action(int signal_number, void (*plain)(int)) {
  struct sigaction action {};
  action.sa_handler = plain;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

// In ascending order, and at most host_signal_room of them. An ignored signal stays ignored across
// an exec, unlike a handled one, so SIGPIPE and SIGXFSZ would reach commands that way if they were
// not listed here.
host_signal_list host_changed_signals() {
  host_signal_list list{};
  for (int signal_number = 1; changed_signals_begun && signal_number <= SIGRTMAX; ++signal_number) {
    if (list.count < host_signal_room && sigismember(&changed_signals, signal_number) == 1) {
      list.numbers[list.count++] = signal_number;
    }
  }
  return list;
}

void host_note_signal_changed(int signal_number) { note_changed(signal_number); }

void host_exit(int status) { std::exit(status); }

// Skips the host_at_exit handlers and leaves buffered stdio output unwritten, where host_exit runs
// the handlers and flushes.
void host_exit_at_once(int status) { std::_Exit(status); }

int host_at_exit(void (*handler)()) { return std::atexit(handler); }

void host_handle_ending_signals(void (*handler)(int signal_number)) {
  sigset_t all;
  sigset_t was;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &was);
  for (int signal_number : ending_signals) handle(signal_number, handler);
  // SIGRTMIN and SIGRTMAX are calls into the C library, not constants, so these signals cannot
  // stand in the constexpr list.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) handle(signal_number, handler);
  ::sigprocmask(SIG_SETMASK, &was, nullptr);
  for (int signal_number : failed_write_signals) {
    set_plain_action(signal_number, SIG_IGN);
    note_changed(signal_number);
  }
}

// Ends the process by the signal itself, so the parent sees that in the wait status and not a
// plain exit code. The default action must be back before the unblocking, or a pending one would
// run the handler again; the unblocking is needed because a signal is blocked while its handler
// runs.
void host_end_by_signal(int signal_number) {
  set_plain_action(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);
}

void host_end_as_interrupted() {
  set_plain_action(SIGINT, SIG_DFL);
  ::raise(SIGINT);
  // Reached when raise did not end the process, as when SIGINT is blocked and stays pending; 130
  // is 128 + 2, the status a shell gives for SIGINT.
  std::_Exit(130);
}

}  // namespace flopgen
