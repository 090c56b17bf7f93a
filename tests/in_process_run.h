// The whole program run in a forked child of the test, in-process, so the
// host-call table the test set up (faults, records) sees every call.
#pragma once

#include <string>

namespace flopgen_test {

// Where the forked run reads and writes, and what it finds.
struct in_process_run {
  std::string keys_path;   // standard input, one byte a key
  std::string out_path;    // standard output goes here
  std::string err_path;    // standard error goes here
  std::string folder;      // the working directory, holding DISKS
  std::string commands;    // PATH: where LABEL is found
  std::string images;      // drive A is the changer images/DISK%d.IMG
  bool one_image = false;  // or the one image images/DISK.IMG, every disk written over the one before
};

// Sets the child's streams, working directory and environment; exits 125
// when it cannot.
void enter_in_process_run(const in_process_run& run);

// Starts as the program's entry does and runs the dialogue on drive a, with
// argv[0] naming dos_program; the child ends with the run's status.
[[noreturn]] void finish_in_process_run(const std::string& dos_program);

}  // namespace flopgen_test
