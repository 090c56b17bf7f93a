// The operator asked about a diskette's trouble at a terminal: the whole
// run in a forked child whose standard streams are a pseudo-terminal, the
// trouble made by the host's fault table on an image taken for a device,
// the answers typed at the terminal's other end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/image_as_device.h"
#include "tests/in_process_run.h"
#include "tests/program_run.h"
#include "tests/pty_screen.h"
#include "tests/run_with_deadline.h"
#include "tests/transcript.h"

namespace flopgen_test {

namespace {

using namespace std::chrono_literals;
using flopgen::eng_msgs;
using run_clock = std::chrono::steady_clock;

constexpr auto patience = 10s;
constexpr const char* ask = "Abort, Retry, Fail?";
constexpr const char* file_copied = "README.TXT";

// The terminal shows each line end as CR LF.
std::string on_terminal(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// "{image}" in a plan's name stands for the diskette's image.
std::vector<fault_plan> on_image(std::vector<fault_plan> faults, const std::string& image) {
  for (fault_plan& fault : faults) {
    if (fault.name == "{image}") fault.name = image;
  }
  return faults;
}

// One disk of one file onto drive A, an image the drives take for a device.
class asked_run : public ::testing::Test {
 protected:
  scratch_folder folder;
  std::string image = folder / "DISK.IMG";
  std::string content = pattern_bytes(20000, 3);
  pty_screen screen;
  pid_t child = -1;

  void SetUp() override {
    make_folders(folder / "commands");
    make_folders(folder / "images");
    make_folders(folder / "DISKS/ENG/DISK1");
    write_file(folder / (std::string("DISKS/ENG/DISK1/") + file_copied), content);
    write_file(folder / "keys", "ey");
    ASSERT_TRUE(make_formatted_image(image, 1440, {"-i", "1234ABCD"}));
  }

  void TearDown() override {
    if (child > 0) {
      kill_group(child);
      ::waitpid(child, nullptr, 0);
    }
    if (screen.master >= 0) ::close(screen.master);
  }

  // Keys from the terminal, or from the script of keys "ey" (scripted).
  void start(const std::vector<fault_plan>& faults, bool scripted = false) {
    int slave = -1;
    ASSERT_EQ(::openpty(&screen.master, &slave, nullptr, nullptr, nullptr), 0);
    std::vector<fault_plan> plans = on_image(faults, image);
    child = start_child([&] {
      enter_in_process_run({folder / "keys", folder / "out", folder / "err", folder.path, folder / "commands",
                            folder / "images"});
      for (int fd = scripted ? 1 : 0; fd <= 2; ++fd) {
        if (::dup2(slave, fd) != fd) ::_exit(125);
      }
      ::close(slave);
      ::close(screen.master);
      ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
      static fault_guard guard(plans);
      static image_as_device as_device(image);
      std::string program = folder / "flopgen";
      for (char& c : program) c = c == '/' ? '\\' : c;
      finish_in_process_run(program);
    });
    ::close(slave);
    ASSERT_GT(child, 0);
  }

  // Reads past the next appearance of text, as the terminal shows it.
  bool read_past(const std::string& text) { return screen.read_past(on_terminal(text), patience); }

  bool type(const std::string& keys) {
    if (!asleep_in_kernel(child, patience)) return false;
    return ::write(screen.master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  // Language, then the go-ahead, as an operator answers them.
  void answer_dialogue() {
    ASSERT_TRUE(read_past(menu())) << screen.shown;
    ASSERT_TRUE(type("e"));
    ASSERT_TRUE(read_past(message(eng_msgs, 0))) << screen.shown;
    ASSERT_TRUE(type("y"));
  }

  // The exit status, or -1 when the run did not end in time.
  int end_status() {
    auto deadline = run_clock::now() + patience;
    int status = 0;
    while (run_clock::now() < deadline) {
      screen.read_some(run_clock::now() + 10ms);
      if (::waitpid(child, &status, WNOHANG) == child) {
        child = -1;
        while (screen.read_some(run_clock::now())) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

  std::string rest() const { return screen.rest(); }

  bool complete_diskette() {
    return mtype_of(image, file_copied).value == content && expect_image_sound(image);
  }
};

// A diskette with no diskette in the drive at first, or one that refuses
// writing, or cannot be read, or fails a write: the plans skip what the
// first look at the drive reads, so the trouble meets the run's own use.
struct trouble {
  const char* what;
  std::vector<fault_plan> faults;
  std::string question;  // its first line
  // Whether a call of the program's fails at Fail: a write-out fails
  // none, and the run goes on to its end with the diskette incomplete.
  bool program_told;
};

// One failure each, so the Retry finds the trouble gone: the diskette put
// in, its protection lifted, the sector read, the write taken.
std::vector<trouble> troubles() {
  return {
      {"no diskette", {fails(fault_open_at, ENOMEDIUM).naming("{image}").on_call(2)}, "Not ready reading drive A", true},
      {"write-protected", {fails(fault_write_at, EROFS).on_call(1)}, "Write protect error writing drive A", true},
      // The mount's read of the system area and its read of the boot sector
      // alone after it; the plan that fails a call keeps the other from
      // counting it, so both count the announcement's read and the second.
      {"boot sector unreadable",
       {fails(fault_read_from_medium, EIO).covering(0).on_call(2), fails(fault_read_from_medium, EIO).covering(0).on_call(2)},
       "Read fault error reading drive A", true},
      {"a write that fails", {fails(fault_write_to_medium, EIO)}, "Write fault error writing drive A", false},
  };
}

struct answer_case {
  char key;
  int status;
  bool complete;  // the diskette holds the disk, verified and sound
};

TEST_F(asked_run, EachTroubleIsAskedAndEachAnswerEndsAsItSays) {
  const answer_case answers[] = {{'r', 0, true}, {'a', 1, false}, {'f', 1, false}};
  std::string before = read_file(image);
  for (const trouble& t : troubles()) {
    for (const answer_case& a : answers) {
      SCOPED_TRACE(std::string(t.what) + ", answered " + a.key);
      write_file(image, before);
      screen.shown.clear();
      screen.consumed = 0;
      start(t.faults);
      answer_dialogue();
      ASSERT_TRUE(read_past(t.question + "\n" + ask)) << screen.shown;
      // Other keys are no answer: the question stays.
      ASSERT_TRUE(type("x"));
      ASSERT_TRUE(type(std::string(1, a.key)));
      ASSERT_TRUE(read_past(std::string(1, a.key) + "\n")) << screen.shown;
      EXPECT_EQ(end_status(), a.status) << screen.shown;
      EXPECT_EQ(rest().find(ask), std::string::npos) << "asked again: " << screen.shown;
      EXPECT_EQ(complete_diskette(), a.complete) << screen.shown;
      // Fail lets the copy end as it ends without a question; Abort ends
      // the run at once, before the program says anything more, and so
      // does Fail at a write-out the program never sees fail: it would
      // say the disk is done.
      bool copy_failed = rest().find(on_terminal(message(eng_msgs, 22, 1))) != std::string::npos;
      EXPECT_EQ(copy_failed, a.key == 'f' && t.program_told) << screen.shown;
      bool went_on = rest().find(on_terminal(message(eng_msgs, 10, 1))) != std::string::npos;
      EXPECT_EQ(went_on, a.key == 'r') << screen.shown;
      if (a.key == 'a' && std::string(t.what) != "a write that fails") {
        EXPECT_TRUE(read_file(image) == before) << "written after Abort";
      }
      if (screen.master >= 0) ::close(screen.master);
      screen.master = -1;
    }
  }
}

// A Retry that finds another diskette in the drive than the one the disk
// began on writes nothing to it and asks again; with the first one back,
// the disk is finished on it.
// A diskette swapped at the question is never written: not when the
// medium is opened again (write protection lifted), nor when what a
// failed write-out left pending is written again.
TEST_F(asked_run, RetryOntoAnotherDisketteIsAskedAgainAndWritesNothing) {
  struct swap_case {
    const char* what;
    fault_plan fault;
    const char* question;
  };
  const swap_case cases[] = {
      {"write-protected", fails(fault_write_at, EROFS), "Write protect error writing drive A"},
      {"a write that fails", fails(fault_write_to_medium, EIO), "Write fault error writing drive A"},
  };
  std::string first = read_file(image);
  std::string other_image = folder / "OTHER.IMG";
  ASSERT_TRUE(make_formatted_image(other_image, 1440, {"-i", "5678DCBA"}));
  std::string other = read_file(other_image);
  for (const swap_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(image, first);
    screen.shown.clear();
    screen.consumed = 0;
    start({c.fault});
    answer_dialogue();
    const std::string question = std::string(c.question) + "\n" + ask;
    ASSERT_TRUE(read_past(question)) << screen.shown;
    std::string at_question = read_file(image);
    write_file(image, other);
    ASSERT_TRUE(type("r"));
    ASSERT_TRUE(read_past("holds another diskette than the one this disk began on")) << screen.shown;
    ASSERT_TRUE(read_past(question)) << screen.shown;
    EXPECT_TRUE(read_file(image) == other) << "the other diskette was written";
    write_file(image, at_question);
    ASSERT_TRUE(type("r"));
    EXPECT_EQ(end_status(), 0) << screen.shown;
    EXPECT_EQ(rest().find(ask), std::string::npos) << screen.shown;
    EXPECT_TRUE(complete_diskette()) << screen.shown;
    if (screen.master >= 0) ::close(screen.master);
    screen.master = -1;
  }
}

// A script of keys gets no question: the run ends at the trouble as it
// always did.
TEST_F(asked_run, AScriptOfKeysIsNeverAsked) {
  std::string before = read_file(image);
  for (const trouble& t : troubles()) {
    SCOPED_TRACE(t.what);
    write_file(image, before);
    screen.shown.clear();
    screen.consumed = 0;
    start(t.faults, true);
    EXPECT_EQ(end_status(), 1) << screen.shown;
    EXPECT_EQ(screen.shown.find(ask), std::string::npos) << screen.shown;
    EXPECT_FALSE(complete_diskette());
    if (screen.master >= 0) ::close(screen.master);
    screen.master = -1;
  }
}

}  // namespace

}  // namespace flopgen_test
