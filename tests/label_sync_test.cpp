// A LABEL the run hands its medium leaves the syncing to the run, which
// syncs the diskette before it calls it done: LABEL itself syncs nothing,
// the run syncs after LABEL ended, also when it has nothing of its own to
// write. A label started by hand syncs what it wrote. strace -f judges.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fat_tools.h"
#include "tests/program_run.h"

namespace flopgen_test {

namespace {

// Runs programs under strace and counts the sync calls in the trace it writes. For a full run,
// tally_syncs sorts the calls by process and by whether the label program has ended, which needs
// the exec and exit lines as well as the syncs. For a label started by hand, one program is traced
// and a plain count is enough. Both tests are skipped where strace cannot be executed.
const char* const strace_path = "/usr/bin/strace";
const char* const no_leak_check = "detect_leaks=0:abort_on_error=1";

struct sync_tally {
  int label_syncs = 0;
  int run_syncs_after_label = 0;
  // Tells a label that synced nothing from one that never started, as both leave label_syncs at 0.
  bool label_seen = false;
};

// strace -f lines: "PID syscall(...)", "PID +++ exited with N +++".
sync_tally tally_syncs(const std::string& trace) {
  // For "10 execve(...)", "11 execve(".../label", ...) = 0", "11 +++ exited with 0 +++", "10
  // fdatasync(3) = 0" the result is label_syncs 0 and run_syncs_after_label 1.
  sync_tally tally;
  std::string label_pid;
  std::string run_pid;
  bool label_ended = false;
  for (const std::string& line : lines_of(trace)) {
    std::istringstream words(line);
    std::string pid, call;
    words >> pid >> call;
    // The first traced line belongs to the program strace started, which is the run itself.
    if (run_pid.empty()) run_pid = pid;
    // The closing quote ties the match to a path ending in /label, and "= 0" leaves out an exec
    // that failed.
    if (call.rfind("execve(", 0) == 0 && line.find("/label\"") != std::string::npos && line.find("= 0") != std::string::npos) {
      label_pid = pid;
      tally.label_seen = true;
    }
    // Only a line starting with the call counts, so a call strace splits into an unfinished and a
    // resumed line is counted once.
    bool sync = call.rfind("fdatasync(", 0) == 0 || call.rfind("fsync(", 0) == 0;
    if (pid == label_pid && call == "+++") label_ended = true;
    if (sync && pid == label_pid && !label_ended) ++tally.label_syncs;
    if (sync && pid == run_pid && label_ended) ++tally.run_syncs_after_label;
  }
  return tally;
}

struct label_sync_case {
  const char* what;
  std::map<std::string, std::string> files;  // of DISK1
};

// GoogleTest picks this up to print the parameter, giving the case name in place of its raw
// contents.
void PrintTo(const label_sync_case& c, std::ostream* os) { *os << c.what; }

class label_sync : public ::testing::TestWithParam<label_sync_case> {
 protected:
  // Must stay declared before image, whose initializer uses it.
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
};

TEST_P(label_sync, HandedLabelSyncsNothingAndTheRunSyncsAfterIt) {
  if (::access(strace_path, X_OK) != 0) GTEST_SKIP() << "no strace";
  const label_sync_case& c = GetParam();
  ASSERT_TRUE(make_formatted_image(image, 1440));
  std::string disk = scratch / "ship/DISKS/ENG/DISK1";
  make_folders(disk);
  for (const auto& [name, bytes] : c.files) write_file(disk + "/" + name, bytes);
  std::string program = install_program(scratch / "ship");
  std::string commands = scratch / "commands";
  make_folders(commands);
  // The copy is named label in the folder that PATH is set to, which also gives the path ending
  // tally_syncs looks for.
  std::filesystem::copy_file(FLOPGEN_LABEL_BINARY, commands + "/label");
  std::string trace = scratch / "trace";
  run_options options;
  // A single -q keeps the "+++ exited" lines that mark the label's end; -qq would drop them.
  // execve is traced so the label's process can be recognised.
  options.arguments = {"-f", "-q", "-e", "trace=fdatasync,fsync,execve", "-o", trace, program, "a"};
  options.keys = "ey";
  // The leak checker cannot run under a tracer; a sanitized build stops then.
  options.environment = {{"FLOPGEN_DRIVE_A", image}, {"PATH", commands}, {"ASAN_OPTIONS", no_leak_check}};
  run_result run = run_program(strace_path, options);
  ASSERT_EQ(run.status, 0) << run.err;
  sync_tally tally = tally_syncs(read_file(trace));
  ASSERT_TRUE(tally.label_seen) << read_file(trace);
  EXPECT_EQ(tally.label_syncs, 0) << read_file(trace);
  // A lower bound, as the run may sync more than once after the label.
  EXPECT_GE(tally.run_syncs_after_label, 1) << read_file(trace);
  EXPECT_EQ(fsck_findings(image).status, 0);
  tool_value<std::string> label = mlabel_of(image);
  EXPECT_EQ(label.value, "ZU_OR") << label.messages;
}

INSTANTIATE_TEST_SUITE_P(table, label_sync,
                         ::testing::Values(label_sync_case{"nothing_to_copy", {}},
                                           label_sync_case{"one_file", {{"README.TXT", "read me\n"}}}),
                         [](const ::testing::TestParamInfo<label_sync_case>& test) { return test.param.what; });

TEST(label_sync_by_hand, SyncsWhatItWrote) {
  if (::access(strace_path, X_OK) != 0) GTEST_SKIP() << "no strace";
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  ASSERT_TRUE(make_formatted_image(image, 1440));
  std::string trace = scratch / "trace";
  tool_options options;
  options.environment = {{"FLOPGEN_DRIVE_A", image}, {"ASAN_OPTIONS", no_leak_check}};
  // Exit lines are not needed here, hence -qq.
  tool_run run = run_tool({strace_path, "-f", "-qq", "-e", "trace=fdatasync,fsync", "-o", trace, FLOPGEN_LABEL_BINARY,
                           "a:BYHAND"},
                          options);
  ASSERT_EQ(run.status, 0) << run.err;
  int syncs = 0;
  // "sync(" is found in both fsync( and fdatasync(, and each matching line adds 1.
  for (const std::string& line : lines_of(read_file(trace))) syncs += line.find("sync(") != std::string::npos;
  EXPECT_GE(syncs, 1) << read_file(trace);
  EXPECT_EQ(mlabel_of(image).value, "BYHAND");
}

}  // namespace

}  // namespace flopgen_test
