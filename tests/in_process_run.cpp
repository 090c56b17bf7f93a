/*
 * Turns a forked child into one run of the program: the first function sets its standard streams,
 * working directory and environment, and the second starts the program and ends the process with
 * its status. They must be called in that order, since the program runs with whatever was set.
 */
#include "tests/in_process_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/program_entry.h"
#include "platform/program_start.h"
#include "platform/services/process_exit.h"

namespace flopgen_test {

void enter_in_process_run(const in_process_run& run) {
  int in = ::open(run.keys_path.c_str(), O_RDONLY);
  int out = ::open(run.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open(run.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // _exit skips the exit handlers and buffered output the child inherited from the test.
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(125);
  // Comes after the opens, so relative stream paths start from the caller's folder.
  if (::chdir(run.folder.c_str()) != 0) ::_exit(125);
  ::setenv("FLOPGEN_DRIVE_A", (run.images + (run.one_image ? "/DISK.IMG" : "/DISK%d.IMG")).c_str(), 1);
  ::setenv("PATH", run.commands.c_str(), 1);
  ::setenv("TZ", "UTC", 1);
  ::setenv("LC_ALL", "C", 1);
}

void finish_in_process_run(const std::string& dos_program) {
  std::string host_program = dos_program;
  std::replace(host_program.begin(), host_program.end(), '\\', '/');
  flopgen::program_start(false, host_program.c_str());
  std::string program = dos_program;
  char drive[] = "a";
  char* argv[] = {program.data(), drive, nullptr};
  flopgen::dos_exit(flopgen::main(2, argv, environ));
}

}  // namespace flopgen_test
