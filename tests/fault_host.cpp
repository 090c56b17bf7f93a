/*
 * Swaps the program's host call table for one whose entries ask a judge before they forward to the
 * real call, so that tests can make a chosen call fail, move fewer bytes or run an action. A guard
 * arms the plans, empties the logs and points flopgen::host at this table; its destructor points
 * it back. The fakes pass their kind, and where known a name and byte range, to judge(), which
 * walks the armed plans and leaves the deciding one in active_plan for the fake to act on. All
 * this state is global, so one guard at a time is in force.
 */
#include "tests/fault_host.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstring>
#include <map>

#include <unistd.h>

#include "platform/host/host_calls.h"

namespace flopgen_test {

namespace {

using flopgen::host_call_table;
using flopgen::real_host_calls;

// Every member is a function pointer, all of one size on this host, so
// none pads another: a call added to the table without a fault_call kind
// (or a kind without its call) stops this file compiling.
static_assert(sizeof(host_call_table) == fault_call_count * sizeof(void (*)()));

// A plan with its own count of the calls that got through its filters. The count starts at 0 when
// a guard arms it, so nth is measured per plan, not per kind.
struct armed_plan {
  fault_plan plan;
  int matching_calls;
};
std::vector<armed_plan> armed_plans;
// The plan whose verdict the last judged call got.
fault_plan active_plan;
// Sizes as the callers asked for them, added before the verdict, so a write that then fails or is
// cut short still shows its full size.
std::vector<unsigned long> write_log;
std::vector<std::string> change_log;
std::vector<int> spawn_defaults_log;
std::vector<positioned_write> positioned_log;
std::vector<medium_read> medium_read_log;
// Some bytes went to an image or device since the guard was made.
bool bytes_written = false;
// Syncs that succeeded since the guard was made; each positioned write is stamped with it. Write,
// sync, write gives the stamps 0 and 1, while a sync that fails leaves both at 0.
int barriers_passed = 0;
// Names of descriptors opened through the table, so a close can be matched by name.
std::map<int, std::string> open_names;

enum verdict { pass_through, fail_now, move_partly };

bool plan_covers(fault_call planned, fault_call call) {
  return planned == call || (planned == fault_write_at && call == fault_write_to_medium);
}

// The bytes a positioned call moves, [offset, offset + count); none: -1.
struct byte_span {
  long long offset = -1;
  std::size_t count = 0;
};

// The end is exclusive: a read of 4 bytes at offset 2 covers 2 to 5 but not 6, and a count of 0
// covers nothing.
bool span_covers(const byte_span& span, long long offset) {
  return span.offset >= 0 && offset >= span.offset && offset < span.offset + static_cast<long long>(span.count);
}

// The filters come before the count, so a call of another kind, name or range brings a plan no
// closer to its n-th call. With fails(fault_write,
// ENOSPC).on_call(2).moving_only(1).from_then_on(), the first write passes, the second moves 1
// byte and the third fails.
verdict judge_by(armed_plan& armed, fault_call call, const char* name, const byte_span& span) {
  const fault_plan& plan = armed.plan;
  if (!plan_covers(plan.call, call)) return pass_through;
  if (!plan.name.empty() && (name == nullptr || plan.name != name)) return pass_through;
  if (plan.covers >= 0 && !span_covers(span, plan.covers)) return pass_through;
  if (plan.after_writes && !bytes_written) return pass_through;
  ++armed.matching_calls;
  if (armed.matching_calls < plan.nth) return pass_through;
  // An action plan does not fail its call: it gives pass_through, so a later plan in the list can
  // still fail the same call.
  if (plan.action) {
    if (armed.matching_calls == plan.nth || plan.every_later) plan.action();
    return pass_through;
  }
  // Partial movement applies to the n-th call alone; matching calls after it fail outright or
  // pass. A partial of 0 counts as set.
  if (armed.matching_calls == plan.nth) return plan.partial >= 0 ? move_partly : fail_now;
  return plan.every_later ? fail_now : pass_through;
}

// A memory file (the copy of the system area a run hands its LABEL beside
// the medium) is no medium: plans for the medium's transfers pass it by,
// and only one naming it judges it. Its name is the host's, so a copy
// inherited from another process is known too.
std::string memory_file_name(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[256];
  // readlink writes no terminator, so one byte is held back for the one added below. A link to
  // "/memfd:probe (deleted)" ends up as "probe"; an empty result means that this is no memory
  // file.
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  constexpr char prefix[] = "/memfd:";
  if (n <= 0) return {};
  target[n] = '\0';
  if (std::strncmp(target, prefix, sizeof prefix - 1) != 0) return {};
  std::string name(target + sizeof prefix - 1);
  std::size_t deleted = name.rfind(" (deleted)");
  if (deleted != std::string::npos) name.erase(deleted);
  return name;
}

verdict judge(fault_call call, const char* name, const byte_span& span = {}, bool named_only = false) {
  // The walk stops at the first verdict, so plans behind it do not count that call. Of two plans
  // for the second write, the first decides write 2 and the other, still at 1, decides write 3.
  for (armed_plan& armed : armed_plans) {
    // A skipped plan does not count the call either, so transfers on a memory file never shift an
    // unnamed plan's n-th call.
    if (named_only && armed.plan.name.empty()) continue;
    verdict v = judge_by(armed, call, name, span);
    if (v != pass_through) {
      // Only a verdict other than pass_through refreshes active_plan; after pass_through it still
      // holds an earlier plan and must not be read.
      active_plan = armed.plan;
      return v;
    }
  }
  return pass_through;
}

int fail_int() {
  errno = active_plan.error;
  return -1;
}

int fake_open_at(int dir_fd, const char* name, int flags, int permission) {
  if (judge(fault_open_at, name) == fail_now) return fail_int();
  int fd = real_host_calls.open_at(dir_fd, name, flags, permission);
  // Only a successful open records a name, and a reused descriptor number takes the new one.
  // Guards do not clear the map, so a descriptor keeps its name from one guard to the next.
  if (fd >= 0) open_names[fd] = name;
  return fd;
}

int fake_close(int fd) {
  // Copied, because the entry is erased before the name is judged. An unknown descriptor gives an
  // empty name, which matches only plans without one.
  std::string name = open_names.count(fd) != 0 ? open_names[fd] : std::string();
  open_names.erase(fd);
  if (judge(fault_close, name.c_str()) == fail_now) {
    // A planned failure still closes the descriptor, and does so before fail_int(), which has to
    // set errno last.
    real_host_calls.close(fd);
    return fail_int();
  }
  return real_host_calls.close(fd);
}

long fake_read(int fd, void* buffer, std::size_t count) {
  switch (judge(fault_read, nullptr)) {
    case fail_now:
      return fail_int();
    case move_partly:
      // The verdict move_partly implies a partial of at least 0, so the cast cannot wrap a
      // negative. The minimum keeps a plan from moving more than was asked: of 4 bytes, a partial
      // of 1 moves 1 and a partial of 10 moves 4.
      return real_host_calls.read(fd, buffer, std::min(count, static_cast<std::size_t>(active_plan.partial)));
    default:
      return real_host_calls.read(fd, buffer, count);
  }
}

long fake_write(int fd, const void* buffer, std::size_t count) {
  write_log.push_back(count);
  switch (judge(fault_write, nullptr)) {
    case fail_now:
      return fail_int();
    case move_partly:
      return real_host_calls.write(fd, buffer, std::min(count, static_cast<std::size_t>(active_plan.partial)));
    default:
      return real_host_calls.write(fd, buffer, count);
  }
}

int fake_info_at(int dir_fd, const char* name, bool follow, flopgen::host_file_info* info) {
  if (judge(fault_info_at, name) == fail_now) return fail_int();
  return real_host_calls.info_at(dir_fd, name, follow, info);
}

int fake_list_names(int dir_fd, bool (*visit)(const char*, void*), void* context) {
  if (judge(fault_list_names, nullptr) == fail_now) return fail_int();
  return real_host_calls.list_names(dir_fd, visit, context);
}

int fake_unlink_at(int dir_fd, const char* name, bool directory) {
  // Logged before the verdict, so the log holds the attempts that fail as well as those that
  // succeed.
  change_log.push_back(std::string(directory ? "rmdir " : "unlink ") + name);
  if (judge(fault_unlink_at, name) == fail_now) return fail_int();
  return real_host_calls.unlink_at(dir_fd, name, directory);
}

int fake_chmod_at(int dir_fd, const char* name, int permission) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(permission));
  change_log.push_back(std::string("chmod ") + name + " " + octal);
  if (judge(fault_chmod_at, name) == fail_now) return fail_int();
  return real_host_calls.chmod_at(dir_fd, name, permission);
}

int fake_set_mtime_at(int dir_fd, const char* name, long long mtime) {
  if (judge(fault_set_mtime_at, name) == fail_now) return fail_int();
  return real_host_calls.set_mtime_at(dir_fd, name, mtime);
}

void* fake_allocate(std::size_t size) {
  if (judge(fault_allocate, nullptr) == fail_now) {
    errno = active_plan.error;
    return nullptr;
  }
  return real_host_calls.allocate(size);
}

// Releasing cannot fail on the host; a failed release keeps the block, as
// a lost call would, and says so only in errno.
void fake_release(void* block) {
  if (judge(fault_release, nullptr) == fail_now) {
    errno = active_plan.error;
    return;
  }
  real_host_calls.release(block);
}

int fake_run_and_wait(const char* path, char* const* arguments, const char* const* changes,
                      const flopgen::host_signal_list* defaults) {
  // Cleared for each command, so the log speaks of the last one only; a null list leaves it empty.
  spawn_defaults_log.clear();
  for (int i = 0; defaults != nullptr && i < defaults->count; ++i) spawn_defaults_log.push_back(defaults->numbers[i]);
  if (judge(fault_run_and_wait, nullptr) == fail_now) return fail_int();
  return real_host_calls.run_and_wait(path, arguments, changes, defaults);
}

// The pointer belongs to the map entry and is good only until that entry is erased or overwritten,
// so the callers judge with it at once.
const char* name_of(int fd) {
  auto known = open_names.find(fd);
  return known == open_names.end() ? nullptr : known->second.c_str();
}

long fake_read_at(int fd, void* buffer, std::size_t count, long long offset) {
  // A memory file is judged by its name from the host and only by plans that have a name; any
  // other descriptor goes by the name it was opened under, or null if the table did not open it.
  std::string memory = memory_file_name(fd);
  verdict v = memory.empty() ? judge(fault_read_at, name_of(fd), {offset, count})
                             : judge(fault_read_at, memory.c_str(), {offset, count}, true);
  switch (v) {
    case fail_now:
      return fail_int();
    case move_partly:
      return real_host_calls.read_at(fd, buffer, std::min(count, static_cast<std::size_t>(active_plan.partial)), offset);
    default:
      return real_host_calls.read_at(fd, buffer, count, offset);
  }
}

// A cached and a direct write are both positioned writes as the tests see
// them: logged, and failed by the plans for write_at.
long positioned_write_by(fault_call call, long (*write)(int, const void*, std::size_t, long long), int fd,
                         const void* buffer, std::size_t count, long long offset) {
  std::string memory = memory_file_name(fd);
  if (memory.empty()) {
    // Done before the verdict, so the log holds the bytes as asked even when fewer move or the
    // call fails. A write of 0 bytes is logged but does not set bytes_written.
    bytes_written = bytes_written || count > 0;
    positioned_log.push_back({offset, std::string(static_cast<const char*>(buffer), count), barriers_passed});
  }
  // No byte range is passed, and a name only for a memory file, so a plan with covers set matches
  // no write here.
  verdict v = memory.empty() ? judge(call, nullptr) : judge(call, memory.c_str(), {}, true);
  // The verdict is tested first because active_plan is stale after pass_through. The process ends
  // inside this block: with a partial of 1 up to 1 byte of this write is moved first, with a plain
  // failure none.
  if (v != pass_through && active_plan.kills) {
    if (v == move_partly) write(fd, buffer, std::min(count, static_cast<std::size_t>(active_plan.partial)), offset);
    ::raise(SIGKILL);
  }
  switch (v) {
    case fail_now:
      return fail_int();
    case move_partly:
      return write(fd, buffer, std::min(count, static_cast<std::size_t>(active_plan.partial)), offset);
    default:
      return write(fd, buffer, count, offset);
  }
}

long fake_write_at(int fd, const void* buffer, std::size_t count, long long offset) {
  return positioned_write_by(fault_write_at, real_host_calls.write_at, fd, buffer, count, offset);
}

long fake_write_to_medium(int fd, const void* buffer, std::size_t count, long long offset) {
  return positioned_write_by(fault_write_to_medium, real_host_calls.write_to_medium, fd, buffer, count, offset);
}

int fake_sync(int fd) {
  if (judge(fault_sync, nullptr) == fail_now) return fail_int();
  int result = real_host_calls.sync(fd);
  if (result == 0) ++barriers_passed;
  return result;
}

long fake_read_from_medium(int fd, void* buffer, std::size_t count, long long offset) {
  // bytes_written is stored as it stands now, which later tells a read-back from a read made
  // before any write.
  medium_read_log.push_back({offset, count, bytes_written});
  verdict v = judge(fault_read_from_medium, name_of(fd), {offset, count});
  if (v == pass_through) return real_host_calls.read_from_medium(fd, buffer, count, offset);
  if (v == move_partly && !active_plan.corrupt) {
    return real_host_calls.read_from_medium(fd, buffer, std::min(count, static_cast<std::size_t>(active_plan.partial)), offset);
  }
  if (!active_plan.corrupt) return fail_int();
  // Corrupting wins over partial movement and plain failure: the whole count is read and the
  // lowest bit of the first byte flipped, so 'c' (0x63) arrives as 'b' (0x62). An empty or failed
  // read has no byte to change.
  long n = real_host_calls.read_from_medium(fd, buffer, count, offset);
  if (n > 0) static_cast<unsigned char*>(buffer)[0] ^= 0x01;
  return n;
}

int fake_forget_cached(int fd) {
  if (judge(fault_forget_cached, nullptr) == fail_now) return fail_int();
  return real_host_calls.forget_cached(fd);
}

long long fake_size_of(int fd) {
  if (judge(fault_size_of, nullptr) == fail_now) return fail_int();
  return real_host_calls.size_of(fd);
}

int fake_resize(int fd, long long size) {
  if (judge(fault_resize, nullptr) == fail_now) return fail_int();
  return real_host_calls.resize(fd, size);
}

int fake_rename_at(int dir_fd, const char* from, const char* to, bool replace) {
  change_log.push_back(std::string("rename ") + from + " " + to);
  // A rename is judged by its new name: for F to G, a plan naming G matches and one naming F does
  // not.
  if (judge(fault_rename_at, to) == fail_now) return fail_int();
  return real_host_calls.rename_at(dir_fd, from, to, replace);
}

int fake_link_at(int dir_fd, const char* from, const char* to) {
  change_log.push_back(std::string("link ") + from + " " + to);
  if (judge(fault_link_at, to) == fail_now) return fail_int();
  return real_host_calls.link_at(dir_fd, from, to);
}

int fake_sync_folder(int fd) {
  std::string name = open_names.count(fd) != 0 ? open_names[fd] : std::string();
  change_log.push_back("sync_folder " + name);
  if (judge(fault_sync_folder, name.c_str()) == fail_now) return fail_int();
  return real_host_calls.sync_folder(fd);
}

int fake_open_flags_of(int fd) {
  if (judge(fault_open_flags_of, nullptr) == fail_now) return fail_int();
  return real_host_calls.open_flags_of(fd);
}

int fake_lock(int fd) {
  if (judge(fault_lock, nullptr) == fail_now) return fail_int();
  return real_host_calls.lock(fd);
}

int fake_set_inheritable(int fd, bool inheritable) {
  if (judge(fault_set_inheritable, nullptr) == fail_now) return fail_int();
  return real_host_calls.set_inheritable(fd, inheritable);
}

// The environment has no failure of its own: a failed look-up finds the
// name unset.
const char* fake_environment(const char* name) {
  if (judge(fault_environment, name) == fail_now) {
    errno = active_plan.error;
    return nullptr;
  }
  return real_host_calls.environment(name);
}

long long fake_now_seconds() {
  if (judge(fault_now_seconds, nullptr) == fail_now) return fail_int();
  return real_host_calls.now_seconds();
}

long long fake_now_nanoseconds() {
  if (judge(fault_now_nanoseconds, nullptr) == fail_now) return fail_int();
  return real_host_calls.now_nanoseconds();
}

// Returns nothing: a failure is what the real call makes of a time the
// host cannot convert.
void fake_to_local_time(long long seconds, flopgen::host_local_time* fields) {
  if (judge(fault_to_local_time, nullptr) == fail_now) {
    // The planned errno is set after this call, which may change errno itself.
    real_host_calls.to_local_time(LLONG_MAX, fields);
    errno = active_plan.error;
    return;
  }
  real_host_calls.to_local_time(seconds, fields);
}

long long fake_from_local_time(const flopgen::host_local_time& fields) {
  if (judge(fault_from_local_time, nullptr) == fail_now) return fail_int();
  return real_host_calls.from_local_time(fields);
}

const char* fake_user_home() {
  if (judge(fault_user_home, nullptr) == fail_now) {
    errno = active_plan.error;
    return nullptr;
  }
  return real_host_calls.user_home();
}

int fake_may_write_at(int dir_fd, const char* name) {
  if (judge(fault_may_write_at, name) == fail_now) return fail_int();
  return real_host_calls.may_write_at(dir_fd, name);
}

int fake_locked_elsewhere(int fd) {
  std::string name = open_names.count(fd) != 0 ? open_names[fd] : std::string();
  if (judge(fault_locked_elsewhere, name.c_str()) == fail_now) return fail_int();
  return real_host_calls.locked_elsewhere(fd);
}

int fake_device_read_only(int fd) {
  std::string name = open_names.count(fd) != 0 ? open_names[fd] : std::string();
  if (judge(fault_device_read_only, name.c_str()) == fail_now) return fail_int();
  return real_host_calls.device_read_only(fd);
}

int fake_make_memory_file(const char* name) {
  if (judge(fault_make_memory_file, name) == fail_now) return fail_int();
  int fd = real_host_calls.make_memory_file(name);
  if (fd >= 0) open_names[fd] = name;
  return fd;
}

const host_call_table fault_host_calls = {
    .open_at = fake_open_at,
    .close = fake_close,
    .read = fake_read,
    .write = fake_write,
    .info_at = fake_info_at,
    .list_names = fake_list_names,
    .unlink_at = fake_unlink_at,
    .chmod_at = fake_chmod_at,
    .set_mtime_at = fake_set_mtime_at,
    .allocate = fake_allocate,
    .release = fake_release,
    .run_and_wait = fake_run_and_wait,
    .read_at = fake_read_at,
    .write_at = fake_write_at,
    .size_of = fake_size_of,
    .resize = fake_resize,
    .sync = fake_sync,
    .read_from_medium = fake_read_from_medium,
    .write_to_medium = fake_write_to_medium,
    .forget_cached = fake_forget_cached,
    .rename_at = fake_rename_at,
    .link_at = fake_link_at,
    .sync_folder = fake_sync_folder,
    .lock = fake_lock,
    .set_inheritable = fake_set_inheritable,
    .open_flags_of = fake_open_flags_of,
    .environment = fake_environment,
    .now_seconds = fake_now_seconds,
    .now_nanoseconds = fake_now_nanoseconds,
    .to_local_time = fake_to_local_time,
    .from_local_time = fake_from_local_time,
    .user_home = fake_user_home,
    .may_write_at = fake_may_write_at,
    .locked_elsewhere = fake_locked_elsewhere,
    .device_read_only = fake_device_read_only,
    .make_memory_file = fake_make_memory_file,
};

}  // namespace

fault_guard::fault_guard(const fault_plan& plan) : fault_guard(std::vector<fault_plan>{plan}) {}

fault_guard::fault_guard(const std::vector<fault_plan>& plans) {
  armed_plans.clear();
  for (const fault_plan& plan : plans) armed_plans.push_back({plan, 0});
  write_log.clear();
  change_log.clear();
  spawn_defaults_log.clear();
  positioned_log.clear();
  medium_read_log.clear();
  bytes_written = false;
  barriers_passed = 0;
  flopgen::host = &fault_host_calls;
}

fault_guard::fault_guard() {
  // With no plans armed, judge() always passes, so the fakes only log and forward.
  armed_plans.clear();
  write_log.clear();
  change_log.clear();
  spawn_defaults_log.clear();
  positioned_log.clear();
  medium_read_log.clear();
  bytes_written = false;
  barriers_passed = 0;
  flopgen::host = &fault_host_calls;
}

// The logs are kept, so a test can read them until the next guard is made. The real table goes in
// whatever was there before, so guards do not nest: the end of an inner one would disarm the
// outer.
fault_guard::~fault_guard() {
  armed_plans.clear();
  flopgen::host = &real_host_calls;
}

// The reference is to the live log: later calls add to it and the next guard empties it.
const std::vector<unsigned long>& logged_writes() { return write_log; }
const std::vector<std::string>& logged_changes() { return change_log; }
const std::vector<int>& logged_spawn_defaults() { return spawn_defaults_log; }

const std::vector<positioned_write>& logged_positioned_writes() { return positioned_log; }

const std::vector<medium_read>& logged_medium_reads() { return medium_read_log; }

std::vector<medium_read> logged_read_backs() {
  std::vector<medium_read> backs;
  for (const medium_read& r : medium_read_log) {
    if (r.after_writes) backs.push_back(r);
  }
  return backs;
}

}  // namespace flopgen_test
