/*
 * Collects what a pseudo-terminal's master side shows into one growing buffer and watches the
 * process behind it through /proc. read_past searches the buffer first and calls read_some only
 * while the text is missing; moving consumed past each match keeps the same output from matching
 * twice. asleep_in_kernel polls the state letter, which process_stat_fields puts first.
 */
#include "tests/pty_screen.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <thread>

#include "tests/program_run.h"

namespace flopgen_test {

bool pty_screen::read_some(pty_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - pty_clock::now()).count();
  pollfd entry{master, POLLIN, 0};
  // A negative timeout would make poll wait without end, so a passed deadline becomes 0.
  int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
  // An interrupted poll counts as progress, so the caller tries again.
  if (ready <= 0) return ready < 0 && errno == EINTR;
  char bytes[4096];
  ssize_t count = ::read(master, bytes, sizeof bytes);
  if (count <= 0) return false;
  shown.append(bytes, static_cast<std::size_t>(count));
  return true;
}

bool pty_screen::read_past(const std::string& text, pty_clock::duration patience) {
  auto deadline = pty_clock::now() + patience;
  for (;;) {
    std::size_t found = shown.find(text, consumed);
    if (found != std::string::npos) {
      consumed = found + text.size();
      return true;
    }
    if (!read_some(deadline)) return false;
  }
}

std::vector<std::string> process_stat_fields(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name may itself hold spaces and parentheses.
  std::size_t name_end = stat.rfind(')');
  std::vector<std::string> fields;
  if (name_end == std::string::npos) return {""};
  std::istringstream rest(stat.substr(name_end + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.empty()) fields.push_back("");
  return fields;
}

bool asleep_in_kernel(pid_t pid, pty_clock::duration patience) {
  auto deadline = pty_clock::now() + patience;
  while (pty_clock::now() < deadline) {
    std::string state = process_stat_fields(pid)[0];
    if (state == "S") return true;
    if (state == "Z" || state.empty()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace flopgen_test
