// A host call table for tests: forwards to the real calls, but can make the
// n-th call of one kind fail with a chosen errno, once or from then on, and
// logs the size of every file write and every change to names.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace flopgen_test {

// One kind for each call of the host call table, in its order. A plan for
// write_at judges write_to_medium too: both are positioned writes as the
// tests see them; one for write_to_medium judges only the direct writes.
enum fault_call {
  fault_open_at,
  fault_close,
  fault_read,
  fault_write,
  fault_info_at,
  fault_list_names,
  fault_unlink_at,
  fault_chmod_at,
  fault_set_mtime_at,
  fault_allocate,
  fault_release,
  fault_run_and_wait,
  fault_read_at,
  fault_write_at,
  fault_size_of,
  fault_resize,
  fault_sync,
  fault_read_from_medium,
  fault_write_to_medium,
  fault_forget_cached,
  fault_rename_at,
  fault_link_at,
  fault_sync_folder,
  fault_lock,
  fault_set_inheritable,
  fault_open_flags_of,
  fault_environment,
  fault_now_seconds,
  fault_now_nanoseconds,
  fault_to_local_time,
  fault_from_local_time,
  fault_user_home,
  fault_may_write_at,
  fault_locked_elsewhere,
  fault_device_read_only,
  fault_make_memory_file,
  fault_call_count
};

struct fault_plan {
  fault_call call;
  int error;                  // host errno of the failure
  int nth = 1;                // counted from arming, among matching calls
  bool every_later = false;   // every matching call after the n-th fails too
  long partial = -1;          // a read or write: the n-th call moves this many bytes instead
  std::string name;           // only calls naming exactly this (a close, a positioned read: the name it was opened by)
                              // a memory file's positioned transfers are judged only by a plan naming it
  bool corrupt = false;       // read_from_medium: the n-th call succeeds with its first byte changed
  bool after_writes = false;  // only calls after some bytes were written (read_from_medium: read-backs)
  bool kills = false;         // the n-th call ends the process as SIGKILL does, once its partial bytes moved
  long long covers = -1;      // a positioned read: only calls whose bytes include this offset
  // The n-th call does this first (a signal, an exit: a way out at that
  // moment) and then goes on as if unplanned.
  std::function<void()> action;

  fault_plan on_call(int n) const { fault_plan p = *this; p.nth = n; return p; }
  fault_plan from_then_on() const { fault_plan p = *this; p.every_later = true; return p; }
  fault_plan moving_only(long bytes) const { fault_plan p = *this; p.partial = bytes; return p; }
  fault_plan naming(const std::string& n) const { fault_plan p = *this; p.name = n; return p; }
  fault_plan corrupting() const { fault_plan p = *this; p.corrupt = true; return p; }
  fault_plan once_written() const { fault_plan p = *this; p.after_writes = true; return p; }
  fault_plan killing() const { fault_plan p = *this; p.kills = true; return p; }
  fault_plan covering(long long offset) const { fault_plan p = *this; p.covers = offset; return p; }
  fault_plan doing(std::function<void()> a) const { fault_plan p = *this; p.action = std::move(a); return p; }
};

// The n-th call of a kind fails with error: fails(fault_write, ENOSPC).on_call(2).
inline fault_plan fails(fault_call call, int error) {
  fault_plan plan{call, error, 1, false, -1, {}, false, false, false, -1, {}};
  return plan;
}

// The n-th call of a kind does action first: at(fault_write_at, ...).on_call(3).
inline fault_plan at(fault_call call, std::function<void()> action) { return fails(call, 0).doing(std::move(action)); }

// Installs the fault table with this plan; the guard puts the real one back.
struct fault_guard {
  explicit fault_guard(const fault_plan& plan);
  // Each call is judged by the plans in turn; the first that fails it wins.
  explicit fault_guard(const std::vector<fault_plan>& plans);
  fault_guard();  // logging only
  ~fault_guard();
  fault_guard(const fault_guard&) = delete;
  fault_guard& operator=(const fault_guard&) = delete;
};

// Byte counts asked of each file write since the guard was made.
const std::vector<unsigned long>& logged_writes();
// Every chmod ("chmod NAME 0644"), unlink ("unlink NAME"), directory
// removal ("rmdir NAME"), rename ("rename FROM TO"), link ("link FROM
// TO") and folder sync ("sync_folder NAME", the name the folder was opened
// by) asked of the host since the guard was made.
const std::vector<std::string>& logged_changes();
// The signals the last command started since the guard was made was to
// get back at their defaults.
const std::vector<int>& logged_spawn_defaults();

// Every positioned write (to images; none to a memory file) since the guard was made, in order,
// with the bytes as asked: a crash after any of them can be replayed.
struct positioned_write {
  long long offset;
  std::string bytes;
  int barriers_before = 0;  // syncs that succeeded before it: its writes may land in any order
};
const std::vector<positioned_write>& logged_positioned_writes();

// Every read of what the medium itself holds since the guard was made.
struct medium_read {
  long long offset;
  unsigned long count;
  bool after_writes;  // some bytes were written before it: a read-back, not a mount's read
};
const std::vector<medium_read>& logged_medium_reads();
// The reads of the medium made after some bytes were written to it.
std::vector<medium_read> logged_read_backs();

}  // namespace flopgen_test
