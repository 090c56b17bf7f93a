// The fault host is the tests' only way to make the host fail, so each of
// its calls must fail when a plan says so: a fake that forwards without
// judging, or judges as another kind, would let a test pass unfailed.
#include "tests/fault_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>

#include "platform/host/host_calls.h"
#include "tests/program_run.h"
#include "tests/scoped_environment.h"

namespace flopgen_test {

namespace {

using flopgen::host;
using flopgen::real_host_calls;

// No call below gives it of itself.
constexpr int planned_error = ENOTRECOVERABLE;
constexpr const char* probe_variable = "FLOPGEN_FAULT_HOST_PROBE";

// A folder holding F, open for reading and writing, with its folder open
// too: every call below succeeds on it when nothing is planned.
struct scene {
  scoped_environment environment;
  scratch_folder folder;
  int dir_fd = -1;
  int fd = -1;

  // Built with the real calls and, in the tests, before the guard is made, so setting it up
  // neither counts toward a plan nor gets logged. F holds 8 bytes, enough for the cases that move
  // 4 bytes at offset 2.
  scene() {
    write_file(folder / "F", "abcdefgh");
    dir_fd = real_host_calls.open_at(flopgen::host_cwd, folder.path.c_str(),
                                     flopgen::host_open_read | flopgen::host_open_directory, 0);
    fd = real_host_calls.open_at(dir_fd, "F", flopgen::host_open_read | flopgen::host_open_write, 0);
    // Gives the environment case a name that is set, so a null answer there points to the plan and
    // not to a missing variable.
    environment.set(probe_variable, "set");
  }
  ~scene() {
    real_host_calls.close(fd);
    real_host_calls.close(dir_fd);
  }
  scene(const scene&) = delete;
  scene& operator=(const scene&) = delete;
};

// Each attempt makes its call once through the installed table and gives
// back what it returned, -1 standing for a null or a failure of a call
// that returns nothing.
struct call_case {
  // Plain function pointers let the table of cases be constexpr; the lambdas in it convert to them
  // because they capture nothing.
  fault_call call;
  const char* what;
  long (*attempt)(const scene& s);
};

bool visit_every_name(const char*, void*) { return true; }

long attempt_release(const scene&) {
  void* block = real_host_calls.allocate(16);
  // release returns nothing, so errno is the only sign of a failure and has to start at 0.
  errno = 0;
  host->release(block);
  int error = errno;
  // A failed release kept the block.
  if (error != 0) real_host_calls.release(block);
  // Put back because the real release above may change errno, and the test compares it with the
  // planned one.
  errno = error;
  return error != 0 ? -1 : 0;
}

long attempt_to_local_time(const scene&) {
  flopgen::host_local_time fields{};
  // This time falls in November 2023 in every time zone, so a successful conversion cannot be
  // taken for the 1980 answer that stands for failure.
  host->to_local_time(1'700'000'000, &fields);
  // What the host's conversion answers when it fails.
  bool failed = fields.year == 1980 && fields.month == 1 && fields.day == 1 && fields.hour == 0 &&
                fields.minute == 0 && fields.second == 0;
  return failed ? -1 : 0;
}

// One attempt for each kind, at the index of its enum value. Set-up and clean-up around the call
// under test go straight to real_host_calls, so the only call judged is the one the case names.
constexpr call_case call_cases[] = {
    {fault_open_at, "open_at",
     [](const scene& s) -> long {
       int fd = host->open_at(s.dir_fd, "F", flopgen::host_open_read, 0);
       // The number is still returned after the close, but only as a sign that the open succeeded.
       if (fd >= 0) real_host_calls.close(fd);
       return fd;
     }},
    {fault_close, "close",
     [](const scene& s) -> long { return host->close(real_host_calls.open_at(s.dir_fd, "F", flopgen::host_open_read, 0)); }},
    {fault_read, "read",
     [](const scene& s) -> long {
       char bytes[4];
       return host->read(s.fd, bytes, sizeof bytes);
     }},
    {fault_write, "write", [](const scene& s) -> long { return host->write(s.fd, "wxyz", 4); }},
    {fault_info_at, "info_at",
     [](const scene& s) -> long {
       flopgen::host_file_info info{};
       return host->info_at(s.dir_fd, "F", false, &info);
     }},
    {fault_list_names, "list_names",
     [](const scene& s) -> long { return host->list_names(s.dir_fd, visit_every_name, nullptr); }},
    {fault_unlink_at, "unlink_at", [](const scene& s) -> long { return host->unlink_at(s.dir_fd, "F", false); }},
    {fault_chmod_at, "chmod_at", [](const scene& s) -> long { return host->chmod_at(s.dir_fd, "F", 0600); }},
    {fault_set_mtime_at, "set_mtime_at",
     [](const scene& s) -> long { return host->set_mtime_at(s.dir_fd, "F", 1'000'000'000); }},
    {fault_allocate, "allocate",
     [](const scene&) -> long {
       void* block = host->allocate(16);
       if (block == nullptr) return -1;
       real_host_calls.release(block);
       return 0;
     }},
    {fault_release, "release", attempt_release},
    {fault_run_and_wait, "run_and_wait",
     [](const scene&) -> long {
       // The argument list holds char* and a string literal is const, hence the cast; a null ends
       // the list.
       char* const arguments[] = {const_cast<char*>("true"), nullptr};
       return host->run_and_wait("/bin/true", arguments, nullptr, nullptr);
     }},
    {fault_read_at, "read_at",
     [](const scene& s) -> long {
       char bytes[4];
       return host->read_at(s.fd, bytes, sizeof bytes, 2);
     }},
    {fault_write_at, "write_at", [](const scene& s) -> long { return host->write_at(s.fd, "wxyz", 4, 2); }},
    {fault_size_of, "size_of", [](const scene& s) -> long { return static_cast<long>(host->size_of(s.fd)); }},
    {fault_resize, "resize", [](const scene& s) -> long { return host->resize(s.fd, 2); }},
    {fault_sync, "sync", [](const scene& s) -> long { return host->sync(s.fd); }},
    {fault_read_from_medium, "read_from_medium",
     [](const scene& s) -> long {
       char bytes[4];
       return host->read_from_medium(s.fd, bytes, sizeof bytes, 2);
     }},
    {fault_write_to_medium, "write_to_medium",
     [](const scene& s) -> long { return host->write_to_medium(s.fd, "wxyz", 4, 2); }},
    {fault_forget_cached, "forget_cached", [](const scene& s) -> long { return host->forget_cached(s.fd); }},
    {fault_rename_at, "rename_at", [](const scene& s) -> long { return host->rename_at(s.dir_fd, "F", "G", false); }},
    {fault_link_at, "link_at", [](const scene& s) -> long { return host->link_at(s.dir_fd, "F", "G"); }},
    {fault_sync_folder, "sync_folder", [](const scene& s) -> long { return host->sync_folder(s.dir_fd); }},
    {fault_lock, "lock", [](const scene& s) -> long { return host->lock(s.fd); }},
    {fault_set_inheritable, "set_inheritable",
     [](const scene& s) -> long { return host->set_inheritable(s.fd, true); }},
    {fault_open_flags_of, "open_flags_of", [](const scene& s) -> long { return host->open_flags_of(s.fd); }},
    {fault_environment, "environment",
     [](const scene&) -> long { return host->environment(probe_variable) == nullptr ? -1 : 0; }},
    {fault_now_seconds, "now_seconds", [](const scene&) -> long { return static_cast<long>(host->now_seconds()); }},
    {fault_now_nanoseconds, "now_nanoseconds",
     [](const scene&) -> long { return static_cast<long>(host->now_nanoseconds()); }},
    {fault_to_local_time, "to_local_time", attempt_to_local_time},
    {fault_from_local_time, "from_local_time",
     [](const scene&) -> long { return static_cast<long>(host->from_local_time({2000, 6, 15, 12, 0, 0})); }},
    {fault_user_home, "user_home", [](const scene&) -> long { return host->user_home() == nullptr ? -1 : 0; }},
    {fault_may_write_at, "may_write_at", [](const scene& s) -> long { return host->may_write_at(s.dir_fd, "F"); }},
    {fault_locked_elsewhere, "locked_elsewhere", [](const scene& s) -> long { return host->locked_elsewhere(s.fd); }},
    // The scene's file is no block device: the host's own answer is ENOTTY.
    {fault_device_read_only, "device_read_only",
     [](const scene& s) -> long { return host->device_read_only(s.fd) == -1 && errno == ENOTTY ? 0 : -1; }},
    {fault_make_memory_file, "make_memory_file",
     [](const scene&) -> long {
       int fd = host->make_memory_file("probe");
       if (fd < 0) return -1;
       real_host_calls.close(fd);
       return 0;
     }},
};

// Checks each index against its kind and then the total, at compile time. Two swapped cases fail
// in the loop; a missing last case gets through the loop and fails on the size.
constexpr bool one_case_per_kind_in_order() {
  for (std::size_t i = 0; i < std::size(call_cases); ++i) {
    if (call_cases[i].call != static_cast<fault_call>(i)) return false;
  }
  return std::size(call_cases) == fault_call_count;
}
static_assert(one_case_per_kind_in_order(), "every host call needs its case, in the table's order");

// Each kind is tried twice: with no plan, where -1 would mean that the case itself does not work,
// and with a plan for its first call, where -1 and the planned errno show that the fake judged the
// call under its own kind.
TEST(fault_host, EveryCallSucceedsUnplannedAndFailsWithThePlannedErrno) {
  for (const call_case& c : call_cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner block ends the logging guard before the next one is made, as guards share one
      // set of plans. Each try gets a scene of its own, since cases such as unlink_at and
      // rename_at change what F is.
      scene s;
      fault_guard logging;
      EXPECT_NE(c.attempt(s), -1) << "the call fails with nothing planned";
    }
    scene s;
    // Declared after the scene, so it is destroyed first and the real table is back when the scene
    // closes its descriptors.
    fault_guard guard(fails(c.call, planned_error));
    // Cleared so that an errno left from earlier cannot pass for the planned one.
    errno = 0;
    long result = c.attempt(s);
    // Saved at once, before the expectations run code that may change errno.
    int error = errno;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, planned_error);
  }
}

struct partial_case {
  fault_call call;
  const char* what;
  long (*attempt)(const scene& s);  // asks to move 4 bytes
};

// The kinds whose fakes act on move_partly. Each attempt asks for 4 bytes, so a result of 4 would
// mean that the plan was ignored.
constexpr partial_case partial_cases[] = {
    {fault_read, "read",
     [](const scene& s) -> long {
       char bytes[4];
       return host->read(s.fd, bytes, sizeof bytes);
     }},
    {fault_write, "write", [](const scene& s) -> long { return host->write(s.fd, "wxyz", 4); }},
    {fault_read_at, "read_at",
     [](const scene& s) -> long {
       char bytes[4];
       return host->read_at(s.fd, bytes, sizeof bytes, 2);
     }},
    {fault_write_at, "write_at", [](const scene& s) -> long { return host->write_at(s.fd, "wxyz", 4, 2); }},
    {fault_read_from_medium, "read_from_medium",
     [](const scene& s) -> long {
       char bytes[4];
       return host->read_from_medium(s.fd, bytes, sizeof bytes, 2);
     }},
    {fault_write_to_medium, "write_to_medium",
     [](const scene& s) -> long { return host->write_to_medium(s.fd, "wxyz", 4, 2); }},
};

TEST(fault_host, CallsThatMoveBytesMoveOnlyWhatThePlanLets) {
  for (const partial_case& c : partial_cases) {
    SCOPED_TRACE(c.what);
    scene s;
    // With partial at 1 the first call moves min(4, 1) = 1 byte and returns 1; planned_error goes
    // unused, since a short transfer is not a failure.
    fault_guard guard(fails(c.call, planned_error).moving_only(1));
    EXPECT_EQ(c.attempt(s), 1);
  }
}

// The tests fail a device's direct writes with plans for write_at; a plan
// for write_to_medium leaves the cached writes alone.
TEST(fault_host, AWriteAtPlanFailsDirectWritesAndADirectWritePlanOnlyThose) {
  {
    scene s;
    // plan_covers() lets a plan for fault_write_at match fault_write_to_medium as well, so the
    // direct write below is its first matching call.
    fault_guard guard(fails(fault_write_at, planned_error).from_then_on());
    EXPECT_EQ(host->write_to_medium(s.fd, "wxyz", 4, 2), -1);
  }
  scene s;
  fault_guard guard(fails(fault_write_to_medium, planned_error).from_then_on());
  // The plan does not cover this kind, so the write passes and is not counted; the direct write
  // after it is the plan's first match and fails.
  EXPECT_EQ(host->write_at(s.fd, "wxyz", 4, 2), 4);
  EXPECT_EQ(host->write_to_medium(s.fd, "wxyz", 4, 2), -1);
}

}  // namespace

}  // namespace flopgen_test
