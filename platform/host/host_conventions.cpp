/*
 * Device and error questions are answered from constants here, while environment and clock reads
 * go through the host table, looked up on each call so a repointed table takes effect at once.
 */
#include "platform/host/host_conventions.h"

#include <cerrno>

#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

const char* const default_devices[] = {"/dev/fd0", "/dev/fd1"};
// Derived from the array, so a path added there widens the range host_default_device accepts.
constexpr int default_device_count = sizeof default_devices / sizeof default_devices[0];

}  // namespace

const char* host_default_device(int drive) {
  // Drive 1 gives /dev/fd1; -1 and 2 give null.
  return drive >= 0 && drive < default_device_count ? default_devices[drive] : nullptr;
}

// Directories and symbolic links give false too, not just plain files.
bool host_counts_as_device(int host_kind) { return host_kind == host_kind_other; }

bool host_out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

const char* host_environment(const char* name) { return host->environment(name); }

void host_to_local_time(long long seconds, host_local_time* fields) { host->to_local_time(seconds, fields); }

long long host_from_local_time(const host_local_time& fields) { return host->from_local_time(fields); }

long long host_now_nanoseconds() { return host->now_nanoseconds(); }

long long host_now_seconds() { return host->now_seconds(); }

}  // namespace flopgen
