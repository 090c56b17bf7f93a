#include "tests/run_with_deadline.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace flopgen_test {

namespace {

using deadline_clock = std::chrono::steady_clock;

int status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Sleeps until the child may have ended; false once the deadline has passed.
// Without a pidfd (an old kernel) it looks again every few milliseconds.
bool wait_a_while(int pidfd, deadline_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - deadline_clock::now());
  if (left.count() <= 0) return false;
  if (pidfd < 0) {
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
    return true;
  }
  pollfd entry{pidfd, POLLIN, 0};
  ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
  return true;
}

// glibc's own wrapper is not declared for C++ everywhere yet.
int open_pidfd(pid_t child) { return static_cast<int>(::syscall(SYS_pidfd_open, child, 0)); }

void reap(pid_t child, int& wait_status) {
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

pid_t start_child(const std::function<void()>& body) {
  // Buffered output would otherwise be written twice, once by the child.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    body();
    ::_exit(127);
  }
  return child;
}

void kill_group(pid_t child) {
  if (child <= 0) return;
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
}

child_end wait_with_deadline(pid_t child, int timeout_seconds) {
  child_end end;
  if (child <= 0) return end;
  auto deadline = deadline_clock::now() + std::chrono::seconds(timeout_seconds);
  int pidfd = open_pidfd(child);
  int wait_status = 0;
  bool ended = false;
  while (!ended) {
    pid_t done = ::waitpid(child, &wait_status, WNOHANG);
    if (done < 0 && errno != EINTR) break;  // not a child of ours: no status
    ended = done == child;
    if (!ended && !wait_a_while(pidfd, deadline)) {
      kill_group(child);
      reap(child, wait_status);
      end.timed_out = ended = true;
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (ended) end.status = status_of(wait_status);
  return end;
}

child_end run_with_deadline(const std::function<void()>& body, int timeout_seconds) {
  return wait_with_deadline(start_child(body), timeout_seconds);
}

const char* deadline_note() { return "killed at the deadline\n"; }

}  // namespace flopgen_test
