/*
 * Points descriptors 1 and 2 at scratch files while an action runs, then restores them and returns
 * what the files received. Both captures share run_with_fds; the merged one passes one descriptor
 * twice, so the writes of both streams land in one file in the order they were made.
 */
#include "tests/output_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/console/console_output.h"
#include "platform/dos/dos.h"
#include "tests/program_run.h"

namespace flopgen_test {

namespace {

int open_capture(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600); }

void run_with_fds(const std::function<void()>& action, int out_fd, int err_fd) {
  // Text still buffered from before must reach the old descriptors, or it would show up in the
  // capture.
  flopgen::_flushall();
  int saved_out = ::dup(1);
  int saved_err = ::dup(2);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  flopgen::console_line_start();
  action();
  // Flushed while 1 and 2 still lead to the capture files.
  flopgen::_flushall();
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
}

}  // namespace

captured_output capture_output(const std::function<void()>& action) {
  scratch_folder folder;
  int out_fd = open_capture(folder / "out");
  int err_fd = open_capture(folder / "err");
  run_with_fds(action, out_fd, err_fd);
  ::close(out_fd);
  ::close(err_fd);
  return {read_file(folder / "out"), read_file(folder / "err")};
}

std::string capture_merged_output(const std::function<void()>& action) {
  scratch_folder folder;
  int both_fd = open_capture(folder / "both");
  run_with_fds(action, both_fd, both_fd);
  ::close(both_fd);
  return read_file(folder / "both");
}

}  // namespace flopgen_test
