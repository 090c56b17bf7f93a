// The host's own conventions, kept in one place beside the host calls: how
// its paths are written, which devices the first two drives default to,
// what counts as a device, and how the environment and the clock are read
// (through the host call table, so tests can set them).
#pragma once

namespace flopgen {

constexpr char host_path_separator = '/';
constexpr char dos_path_separator = '\\';

// The diskette device a drive stands for when nothing sets it: A and B are
// the first two floppy drives, others have none (null).
const char* host_default_device(int drive);

// A medium that is no plain file (a block or character device): opened
// for exclusive use and written back through the device.
bool host_counts_as_device(int host_kind);

// Whether the host refused an open for want of a free descriptor (this
// process's or the whole system's): the true reason of what failed, never
// taken for a missing or refused file.
bool host_out_of_descriptors(int error);

struct host_local_time {
  int year, month, day, hour, minute, second;
};

// The environment's value of name, or null when it is not set.
const char* host_environment(const char* name);
void host_to_local_time(long long seconds, host_local_time* fields);
long long host_from_local_time(const host_local_time& fields);
// Nanoseconds since the epoch, for values that must differ from call to call.
long long host_now_nanoseconds();
long long host_now_seconds();

}  // namespace flopgen
