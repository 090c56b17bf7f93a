// Runs a child process against a deadline. The child leads a session of its
// own (no terminal to stop it, and one group to kill), so at the deadline
// everything it started goes with it and the test goes on.
#pragma once

#include <sys/types.h>

#include <functional>

namespace flopgen_test {

struct child_end {
  int status = -1;         // exit status, or 128 + signal; -1 if it never ran
  bool timed_out = false;  // its group was killed at the deadline
};

// Forks; the child starts a session and runs body, which ends it by exec or
// _exit (127 if it returns). The child's id, or -1.
pid_t start_child(const std::function<void()>& body);

// Waits for child up to timeout_seconds, then kills its whole group.
child_end wait_with_deadline(pid_t child, int timeout_seconds);

// Kills the group child leads, and the child in case it has none yet.
void kill_group(pid_t child);

// start_child, then wait_with_deadline.
child_end run_with_deadline(const std::function<void()>& body, int timeout_seconds);

// The note a result carries when it was cut off.
const char* deadline_note();

}  // namespace flopgen_test
