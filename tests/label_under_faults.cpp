// The LABEL command with one of its own writes failing, for the sweeps
// that run it from a whole run. LABEL_WRITE_LOG names a file to which each
// run appends one line, the sizes of its writes, as it ends; the runs it
// holds tell which run this is. LABEL_FAULT ("RUN KIND NTH ASKED", KIND a
// fault_kind) fails the NTH write of that run; LABEL_READ_FAULT (a byte
// offset) fails every read of the medium that covers it, in every run, as
// a sector that cannot be read fails whoever reads it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fault_host.h"
#include "tests/write_faults.h"
#include "tools/label_command.h"

namespace {

const char* log_path = nullptr;

int runs_logged() {
  std::FILE* log = std::fopen(log_path, "r");
  if (log == nullptr) return 0;
  int lines = 0;
  for (int c; (c = std::fgetc(log)) != EOF;) lines += c == '\n';
  std::fclose(log);
  return lines;
}

void log_writes() {
  std::string sizes;
  for (const flopgen_test::positioned_write& w : flopgen_test::logged_positioned_writes()) {
    sizes += (sizes.empty() ? "" : " ") + std::to_string(w.bytes.size());
  }
  if (std::FILE* log = std::fopen(log_path, "a")) {
    std::fprintf(log, "%s\n", sizes.c_str());
    std::fclose(log);
  }
}

std::vector<flopgen_test::fault_plan> plans_for_this_run() {
  if (const char* offset = std::getenv("LABEL_READ_FAULT")) {
    return {flopgen_test::fails(flopgen_test::fault_read_at, EIO).covering(std::atoll(offset)).from_then_on()};
  }
  const char* fault = std::getenv("LABEL_FAULT");
  int run = 0, kind = 0, nth = 0;
  long asked = 0;
  if (fault == nullptr || std::sscanf(fault, "%d %d %d %ld", &run, &kind, &nth, &asked) != 4) return {};
  if (log_path == nullptr || run != runs_logged() + 1) return {};
  return flopgen_test::write_fault_plans(static_cast<flopgen_test::fault_kind>(kind), nth, asked);
}

}  // namespace

int main(int argc, char** argv) {
  log_path = std::getenv("LABEL_WRITE_LOG");
  // Static: the table stays in through the exit's write-out.
  static flopgen_test::fault_guard kept_in(plans_for_this_run());
  if (log_path != nullptr) std::atexit(log_writes);
  return label_command(argc, argv);
}
