// Both ways of running a program under test share one deadline: what ends in
// time keeps its status, what hangs is cut off with all it started.
#include "tests/run_with_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/fat_tools.h"
#include "tests/program_run.h"

namespace flopgen_test {
namespace {

struct ran {
  int status;
  bool timed_out;
  std::string said;  // standard output, then standard error
};

ran through_tool(const std::string& script, int timeout_seconds) {
  tool_options options;
  options.timeout_seconds = timeout_seconds;
  tool_run run = run_tool({script}, options);
  return {run.status, run.timed_out, run.out + run.err};
}

ran through_program_run(const std::string& script, int timeout_seconds) {
  run_options options;
  options.timeout_seconds = timeout_seconds;
  run_result run = run_program(script, options);
  return {run.status, run.timed_out, run.out + run.err};
}

// Gone, or a zombie its new parent has yet to reap: no longer running.
bool has_ended(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string field;
  for (int i = 0; i < 3 && stat >> field; ++i) {
  }
  return !stat || field == "Z" || field == "X";
}

bool ends_soon(const std::string& pid) {
  for (int i = 0; i < 200; ++i) {
    if (has_ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct runner {
  const char* name;
  ran (*run)(const std::string& script, int timeout_seconds);
};

const runner runners[] = {{"run_tool", through_tool}, {"run_program", through_program_run}};

TEST(deadline, StatusOfARunThatEndsInTimeIsItsOwn) {
  scratch_folder folder;
  struct ending {
    const char* script;
    int status;
  };
  const ending endings[] = {{"exit 3", 3}, {"kill -TERM $$", 128 + 15}, {"sleep 0.2; exit 0", 0}};
  for (const runner& r : runners) {
    for (const ending& e : endings) {
      SCOPED_TRACE(std::string(r.name) + ": " + e.script);
      write_script(folder / "ends", e.script);
      ran run = r.run(folder / "ends", 20);
      EXPECT_EQ(run.status, e.status);
      EXPECT_FALSE(run.timed_out);
      EXPECT_EQ(run.said.find(deadline_note()), std::string::npos);
    }
  }
}

TEST(deadline, HungRunIsKilledWithEverythingItStartedAndSaysSo) {
  scratch_folder folder;
  // The background sleep is a grandchild in the same group; its id comes first.
  write_script(folder / "hangs", "sleep 60 &\necho $!\nwait");
  for (const runner& r : runners) {
    SCOPED_TRACE(r.name);
    auto start = std::chrono::steady_clock::now();
    ran run = r.run(folder / "hangs", 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.status, 128 + 9);
    std::string grandchild = run.said.substr(0, run.said.find('\n'));
    ASSERT_FALSE(grandchild.empty()) << run.said;
    EXPECT_TRUE(ends_soon(grandchild)) << "still running: " << grandchild;
    EXPECT_NE(run.said.find(deadline_note()), std::string::npos) << run.said;
  }
}

}  // namespace
}  // namespace flopgen_test
