// Loop devices give the tests real block devices where the tests run as
// root: the host's buffers, exclusive opens and refusals are the kernel's.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fat_tools.h"

namespace flopgen_test {

inline bool can_make_devices() { return ::geteuid() == 0; }

// A loop device over a file, detached when the object goes; path is empty
// when none could be made. A read-only one refuses every write, as a
// write-protected diskette does.
struct loop_device {
  std::string path;
  explicit loop_device(const std::string& backing, bool read_only = false) {
    std::vector<std::string> argv = {"losetup", "--find", "--show"};
    if (read_only) argv.push_back("--read-only");
    argv.push_back(backing);
    tool_run made = run_tool(argv);
    if (made.status == 0 && !made.out.empty()) path = made.out.substr(0, made.out.find('\n'));
  }
  ~loop_device() {
    if (!path.empty()) run_tool({"losetup", "--detach", path});
  }
  loop_device(const loop_device&) = delete;
  loop_device& operator=(const loop_device&) = delete;
};

}  // namespace flopgen_test
