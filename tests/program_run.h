// Runs the built program as an operator would: a fresh folder holding a copy
// of the program and its DISKS layout, a script of keys on standard input.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace flopgen_test {

struct run_result {
  int status;        // exit status, or 128 + signal
  std::string out;   // standard output
  std::string err;   // standard error
  bool timed_out = false;  // killed at the deadline
};

// A scratch folder removed when the object goes.
struct scratch_folder {
  std::string path;
  scratch_folder();
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& content);
// size bytes that vary from byte to byte and with seed, so a misplaced or
// lost block shows.
std::string pattern_bytes(std::size_t size, unsigned seed);
std::string read_file(const std::string& path);
// The lines of text without their line ends; an unended last line too.
std::vector<std::string> lines_of(const std::string& text);
void make_folders(const std::string& path);
// The permission bits of a host entry (a link as itself), or -1 if none.
int permission_of(const std::string& path);
// An executable /bin/sh script holding these lines.
void write_script(const std::string& path, const std::string& lines);
// Files of a folder, in name order.
std::vector<std::string> folder_names(const std::string& path);

// Copies the built program into folder (so its own path leads there).
std::string install_program(const std::string& folder);

struct run_options {
  std::vector<std::string> arguments;  // after the program name
  std::string keys;                    // the script on standard input
  std::vector<std::pair<std::string, std::string>> environment;
  std::string working_directory;       // default: the program's folder
  std::string locale = "C";            // LC_ALL
  int timeout_seconds = 60;
  bool one_console = false;            // standard error into out too, in the order written
  std::vector<int> closed;             // descriptors closed in the run (1: standard output)
  long long file_size_limit = -1;      // bytes (ulimit -f), -1: as inherited
  long long memory_limit = -1;         // bytes of address space (ulimit -v), -1: as inherited
};

run_result run_program(const std::string& program, const run_options& options);

}  // namespace flopgen_test
