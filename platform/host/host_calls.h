// Every host system call that can fail under the DOS services goes through
// this one table, so a test can swap in a table that fails the n-th call.
// Calls return what POSIX returns (-1 with the host errno on failure).
// The types here are the platform's own; only host_calls.cpp sees POSIX.
#pragma once

#include <cstddef>

#include "platform/host/host_conventions.h"

namespace flopgen {

enum host_open_flag : int {
  host_open_read = 0x01,
  host_open_write = 0x02,
  host_open_create = 0x04,
  host_open_truncate = 0x08,
  host_open_directory = 0x10,
  host_open_nofollow = 0x20,   // a symbolic link as the last name fails
  host_open_nonblock = 0x40,   // never wait on a FIFO or a device
  host_open_append = 0x80,
  host_open_exclusive = 0x100,  // with create: fails when the name exists
};

enum host_kind : int {
  host_kind_file = 1,
  host_kind_directory = 2,
  host_kind_symlink = 3,
  host_kind_other = 4,
};

// The owner's write permission: where the host keeps a DOS read-only bit.
constexpr int host_owner_write = 0200;

struct host_file_info {
  int kind;
  bool owner_writable;
  int permission;  // the permission bits, as chmod_at takes them
  long long size;
  long long mtime;  // seconds since the epoch
  // Identity and change marks: equal marks mean an unchanged directory.
  long long device;
  long long inode;
  long long modified_ns;
  long long changed_ns;
  long long link_count;  // names the file has; more than one may lie elsewhere
  long long group;       // the group that owns it
  long long node_device;  // the device a device node stands for (0 for any other file)
};

// Stands for the current directory as a dir_fd, as AT_FDCWD does.
constexpr int host_cwd = -100;

// Signals by number: those a child starts with their default action.
constexpr int host_signal_room = 64;
struct host_signal_list {
  int count;
  int numbers[host_signal_room];
};

struct host_call_table {
  int (*open_at)(int dir_fd, const char* name, int flags, int permission);
  int (*close)(int fd);
  long (*read)(int fd, void* buffer, std::size_t count);
  long (*write)(int fd, const void* buffer, std::size_t count);
  // name "" describes dir_fd itself.
  int (*info_at)(int dir_fd, const char* name, bool follow_links, host_file_info* info);
  // Reads the names of an open directory (fd stays the caller's); calls
  // visit for each name but "." and ".."; visit returning false stops.
  int (*list_names)(int dir_fd, bool (*visit)(const char* name, void* context), void* context);
  int (*unlink_at)(int dir_fd, const char* name, bool directory);
  // Never follows a symbolic link as the last name.
  int (*chmod_at)(int dir_fd, const char* name, int permission);
  int (*set_mtime_at)(int dir_fd, const char* name, long long mtime);
  void* (*allocate)(std::size_t size);
  void (*release)(void* block);
  // Runs the program at path with the console and the environment inherited
  // and waits for it: -1 with errno when it cannot start, else its exit code,
  // or 128 + the number of the signal that ended it.
  // changes: "NAME=value" entries that replace or add to the inherited
  // environment (null: none). defaults: the signals the child starts with
  // their default action (null: none); every other one it inherits as a
  // child does.
  int (*run_and_wait)(const char* path, char* const* arguments, const char* const* changes,
                      const host_signal_list* defaults);
  // Positioned transfers for disk images and devices; short counts as POSIX.
  long (*read_at)(int fd, void* buffer, std::size_t count, long long offset);
  long (*write_at)(int fd, const void* buffer, std::size_t count, long long offset);
  // The byte size of an open file or block device.
  long long (*size_of)(int fd);
  int (*resize)(int fd, long long size);
  // The data written to fd is on what holds it (a barrier between writes
  // that must reach a medium in order).
  int (*sync)(int fd);
  // Reads what the medium itself holds, not the host's cached copy of it
  // (a write still in that cache goes out first): how a write is checked.
  long (*read_from_medium)(int fd, void* buffer, std::size_t count, long long offset);
  // Writes whole 512-byte sectors straight to the medium, past the host's
  // cache, so the host never reads a page of it before writing a part;
  // where the medium takes no such write, as write_at does.
  long (*write_to_medium)(int fd, const void* buffer, std::size_t count, long long offset);
  // Drops the host's cached copy of a device's contents, so a diskette
  // swapped behind the host's back is read as it is.
  int (*forget_cached)(int fd);
  // Renames within the host's tree; without replace, an existing to fails
  // (EEXIST) instead of being replaced.
  int (*rename_at)(int dir_fd, const char* from, const char* to, bool replace);
  // A second name for a file (a hard link); an existing to fails (EEXIST).
  int (*link_at)(int dir_fd, const char* from, const char* to);
  // The names in the open folder (made, renamed, removed) are on what holds
  // it, so a host crash keeps them.
  int (*sync_folder)(int fd);
  // An exclusive advisory lock on the open file, never waiting: -1 with
  // EWOULDBLOCK while another open of the file holds one. Only a descriptor
  // open for writing takes it (EBADF otherwise), so no reader can keep a
  // writer out.
  int (*lock)(int fd);
  // Whether a child started by run_and_wait inherits fd.
  int (*set_inheritable)(int fd, bool inheritable);
  // How the open file is open: host_open_read, host_open_write and
  // host_open_append as they apply, or -1 (EBADF when fd is not open).
  int (*open_flags_of)(int fd);
  // The environment's value of name, or null.
  const char* (*environment)(const char* name);
  // The clock, and the host's local time of day.
  long long (*now_seconds)();
  long long (*now_nanoseconds)();
  void (*to_local_time)(long long seconds, host_local_time* fields);
  long long (*from_local_time)(const host_local_time& fields);
  // The home folder of the user running the program, as the password
  // database has it (which $HOME may not name), or null (errno set).
  const char* (*user_home)();
  // Asked of a medium without opening it for writing, so a look at it is
  // no change to it (udev takes the close of a writer as one):
  // 0 when this process may write the named file, as an open for writing
  // would judge it (its mode, a read-only file system), else -1 (errno).
  int (*may_write_at)(int dir_fd, const char* name);
  // 1 when another open file holds a write lock on fd's file, as lock
  // takes one; 0 when none does. fd may be open for reading alone.
  int (*locked_elsewhere)(int fd);
  // 1 when the block device open as fd refuses writing (a write-protected
  // diskette), 0 when it takes it; -1 (errno) for no block device.
  int (*device_read_only)(int fd);
  // A new file that lives in memory alone, named name for the host's
  // listings, open for reading and writing and not inherited (as every
  // open here): what one process hands another without a medium's cost.
  int (*make_memory_file)(const char* name);
};

// Points at the real table in the shipped program; tests repoint it.
extern const host_call_table* host;
extern const host_call_table real_host_calls;

// Host facts that cannot fail in a way the DOS services pass on.
bool host_console_is_utf8();
bool host_is_terminal(int fd);
// Writes all of it to fd 1 or 2, retrying short writes; false (errno set)
// when some of it could not be written.
bool host_console_write(int fd, const char* bytes, std::size_t count);
// The running program's absolute host path as it was started (started_as is
// argv[0]; a link as the last name is kept), or false.
bool host_program_path(const char* started_as, char* buffer, std::size_t size);
int host_process_id();
// The name of a group, as the host's users know it, or false.
bool host_group_name(long long group, char* name, std::size_t size);
void host_sleep_milliseconds(int milliseconds);

// The signals this process gave a handler or an ignoring of its own (the
// ways out, the terminal), in ascending order: what a command it starts
// gets back at their defaults, so the run's changes never reach it.
host_signal_list host_changed_signals();
// Tells the list of a signal changed outside this file (terminal.cpp).
void host_note_signal_changed(int signal_number);

// ---- ways out of the process ----

// Ends the process with status as exit does: what host_at_exit was given
// runs first.
[[noreturn]] void host_exit(int status);
// Ends it now with status, running nothing on the way.
[[noreturn]] void host_exit_at_once(int status);
int host_at_exit(void (*handler)());
// Each signal whose default action ends the process (the real-time ones
// too) gets handler, the others blocked while it runs and interrupted
// calls restarted; one ignored at the start stays so. SIGPIPE and SIGXFSZ
// are ignored instead: a write to a closed pipe or past the file size
// limit then fails (EPIPE, EFBIG).
void host_handle_ending_signals(void (*handler)(int signal_number));
// Ends the process by the signal's default action, unblocked, so the
// status is the one a shell shows for it; safe in a signal handler.
// Returns when that default is to ignore it.
void host_end_by_signal(int signal_number);
// Ends it as the interrupt key does (status 130 where that signal is
// ignored after all).
[[noreturn]] void host_end_as_interrupted();

}  // namespace flopgen
