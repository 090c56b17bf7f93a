// What the master side of a pseudo-terminal has shown, read as it comes,
// and the process on its other side, watched through /proc: what tests of
// a run at a terminal share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace flopgen_test {

using pty_clock = std::chrono::steady_clock;

struct pty_screen {
  int master = -1;
  std::string shown;         // all the terminal showed
  std::size_t consumed = 0;  // what was read past

  // Appends what the terminal holds; false once the deadline has passed
  // or the terminal closed.
  bool read_some(pty_clock::time_point deadline);
  // Reads past the next appearance of text, as the terminal shows it;
  // false if it did not come within patience.
  bool read_past(const std::string& text, pty_clock::duration patience);
  // What the terminal showed after what was read past.
  std::string rest() const { return shown.substr(consumed); }
};

// The fields of /proc/PID/stat from the state on; {""} once it is gone.
std::vector<std::string> process_stat_fields(pid_t pid);

// Asleep in the kernel within patience: after output that precedes a
// wait for a key, that is the wait itself, its discard step done. False
// when the process ended instead.
bool asleep_in_kernel(pid_t pid, pty_clock::duration patience);

}  // namespace flopgen_test
