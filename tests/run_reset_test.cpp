// A run started again in the same process starts as the first did: each
// layer's state that a run leaves behind is gone after the one reset a run
// starts with (the platform's, then the program's own), and the next use
// behaves as in a fresh process; and a whole second run shows and writes
// what the first did.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "dialogue/catalogue.h"
#include "diskops/diskops.h"
#include "driver/core_reset.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/console/notices.h"
#include "platform/drives/drives.h"
#include "platform/run_reset.h"
#include "platform/services/command_search.h"
#include "platform/services/fault_answer.h"
#include "platform/services/process_exit.h"
#include "tests/dos_open_flags.h"
#include "platform/program_entry.h"
#include "platform/program_start.h"
#include "tests/fault_host.h"
#include "tests/in_process_run.h"
#include "tests/program_run.h"
#include "tests/run_with_deadline.h"
#include "tests/scoped_environment.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

// How many of this process's descriptors are open on path.
int descriptors_open_on(const std::string& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

struct reset_case {
  const char* layer;
  std::string keys;                       // standard input of the row
  std::function<void()> leave;            // the last run's use, leaving its state
  std::function<std::string()> next_use;  // the next run's first use
  std::string fresh;                      // what that use gives in a fresh process
};

class run_reset_test : public ::testing::Test {
 protected:
  scratch_folder scratch;
  scoped_environment environment;
  std::string saved_directory;
  std::uint32_t first_serial = 0;
  int saved_input = -1;
  int saved_output = -1;
  int saved_error = -1;
  std::string shown_path = scratch / "shown";
  long long shown_mark = 0;

  void SetUp() override {
    char here[4096];
    saved_directory = ::getcwd(here, sizeof here) != nullptr ? here : "/";
    for (const char* folder : {"cwd", "commands", "nothing", "a"}) make_folders(scratch / folder);
    write_script(scratch / "commands/label", "exit 0");
    write_file(scratch / "file.txt", "text");
    ASSERT_EQ(::chdir((scratch / "cwd").c_str()), 0);
    environment.set("SOURCE_DATE_EPOCH", "1000000000");
    // The command search trusts no mark made in the tick it looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }

  void TearDown() override {
    start_again();
    if (::chdir(saved_directory.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved_directory;
  }

  // No LABEL anywhere, drive A a folder of the test's; a row changes what
  // it needs.
  void plain_environment() {
    environment.set("PATH", scratch / "nothing");
    environment.set("FLOPGEN_DRIVE_A", scratch / "a");
  }

  // What a run does first: the platform's reset in program_start, then
  // the program's own at the top of main.
  static void start_again() {
    flopgen::program_reset();
    flopgen::core_reset();
  }

  // Standard input reads these bytes, and both streams go to one file,
  // until end_streams.
  void begin_streams(const std::string& keys) {
    flopgen::_flushall();
    write_file(scratch / "keys", keys);
    saved_input = ::dup(0);
    saved_output = ::dup(1);
    saved_error = ::dup(2);
    int in = ::open((scratch / "keys").c_str(), O_RDONLY);
    int out = ::open(shown_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close(in);
    ::close(out);
  }

  void end_streams() {
    flopgen::_flushall();
    for (int fd : {0, 1, 2}) {
      int saved = fd == 0 ? saved_input : fd == 1 ? saved_output : saved_error;
      ::dup2(saved, fd);
      ::close(saved);
    }
  }

  // What the streams showed since the reset.
  std::string shown_since_reset() {
    flopgen::_flushall();
    return read_file(shown_path).substr(static_cast<std::size_t>(shown_mark));
  }

  static std::string said_or_not(const std::string& shown, const std::string& notice) {
    return shown.find(notice) != std::string::npos ? "said" : "not said";
  }

  // The serial of the blank drive A makes now for its missing image, which
  // is then let go and taken away, so that the next use makes another.
  std::uint32_t drive_blank_serial() {
    std::string image = scratch / "blank.img";
    flopgen::_close(flopgen::_sopen("A:\\FILE.TXT", o_create, sh_denyno, s_iread_write));
    flopgen::drives_key_wait(flopgen::the_run().drives);
    std::string bytes = read_file(image);
    ::unlink(image.c_str());
    if (bytes.size() < 0x2B) return 0;
    auto at = [&bytes](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return at(0x27) | at(0x28) << 8 | at(0x29) << 16 | at(0x2A) << 24;
  }

  // The changer's images now in the scratch folder.
  std::string images() {
    std::string names;
    for (const std::string& name : folder_names(scratch.path)) {
      if (name.rfind("DISK", 0) == 0) names += name + " ";
    }
    return names;
  }

  void remove_images() {
    for (const std::string& name : folder_names(scratch.path)) {
      if (name.rfind("DISK", 0) == 0) ::unlink((scratch / name).c_str());
    }
  }

  int open_file() { return flopgen::_sopen((scratch / "file.txt").c_str(), o_rdonly, sh_denyno); }

  int label_search() {
    char found[flopgen::max_path_length + 1];
    return flopgen::find_command("LABEL", found, sizeof found);
  }

  int spawn_label() { return flopgen::_spawnlp(flopgen::_P_WAIT, "LABEL", "LABEL", "A:ZU_OR", nullptr); }

  // From a fresh start: the last run's use, the reset or not, the next use.
  std::string next_use_after(const reset_case& c, bool reset) {
    plain_environment();
    start_again();
    begin_streams(c.keys);
    c.leave();
    if (reset) start_again();
    flopgen::_flushall();
    shown_mark = static_cast<long long>(read_file(shown_path).size());
    std::string seen = c.next_use();
    end_streams();
    return seen;
  }
};

TEST_F(run_reset_test, NextRunMeetsEachLayerAsAFreshProcessDoes) {
  const reset_case cases[] = {
      {"console: a line left open", "", [] { flopgen::printf("half a line"); },
       [&] {
         flopgen::platform_notice(flopgen::the_run().notices, "%s", "a notice");
         return shown_since_reset();
       },
       "flopgen: a notice\n"},
      {"DOS errors: the last failure's code", "", [] { flopgen::dos_fail(flopgen::doserr_access_denied, EACCES); },
       [] { return std::to_string(flopgen::_dosexterr(nullptr)); }, "0"},
      {"notices: a line said once per run", "",
       [] { flopgen::platform_notice_once(flopgen::the_run().notices, "reset", "%s", "once per run"); },
       [&] {
         flopgen::platform_notice_once(flopgen::the_run().notices, "reset", "%s", "once per run");
         return said_or_not(shown_since_reset(), "once per run");
       },
       "said"},
      // A run takes Abort at a write fault; a program that reports on its
      // own, as a test does, takes Fail unless it asks.
      {"write faults: the answer a run took", "", [] { flopgen::fault_answer_abort(true); },
       [] { return std::string(flopgen::fault_answer_aborts() ? "abort" : "fail"); }, "fail"},
      // Two codes for one key: the second waits when the program takes one.
      {"keyboard: a key typed and not taken", std::string("\0y", 2), [] { flopgen::_getch(); },
       [] { return std::to_string(flopgen::_getch()); }, std::to_string('y')},
      {"drives: the blanks made", "",
       [&] {
         environment.set("FLOPGEN_DRIVE_A", scratch / "blank.img");
         first_serial = drive_blank_serial();
       },
       [&] { return drive_blank_serial() == first_serial ? "the first blank's serial" : "another serial"; },
       "the first blank's serial"},
      // The changer's next medium goes in at a key wait; a run starts with
      // the first. The images are taken away, so the next use makes the
      // one it is given.
      {"drives: the medium in the changer", "",
       [&] {
         environment.set("FLOPGEN_DRIVE_A", scratch / "DISK%d.IMG");
         flopgen::_close(flopgen::_sopen("A:\\FILE.TXT", o_create, sh_denyno, s_iread_write));
         flopgen::drives_key_wait(flopgen::the_run().drives);
         remove_images();
       },
       [&] {
         flopgen::_sopen("A:\\FILE.TXT", o_rdonly, sh_denyno);
         // A new image is at its name once the drive lets it go.
         flopgen::drives_key_wait(flopgen::the_run().drives);
         return images();
       },
       "DISK1.IMG "},
      // A drive that could not be used says why, and a program that reports
      // on its own asks for it; a new run has had no trouble yet.
      {"drives: the last trouble", "",
       [&] {
         environment.set("FLOPGEN_DRIVE_A", scratch / "no such folder/A.IMG");
         flopgen::_sopen("A:\\FILE.TXT", o_rdonly, sh_denyno);
       },
       [] { return std::string(flopgen::drives_last_trouble(flopgen::the_run().drives)); }, ""},
      // A listing the program left before its end holds its folder open.
      {"folder drive: a listing left under way", "",
       [&] {
         write_file(scratch / "a/ONE.TXT", "1");
         write_file(scratch / "a/TWO.TXT", "2");
         environment.set("FLOPGEN_DRIVE_B", scratch / "a");
         flopgen::find_t record;
         flopgen::_dos_findfirst("B:\\*.*", 0, &record);
       },
       [&] { return std::to_string(descriptors_open_on(scratch / "a")); }, "0"},
      {"file handles: a file left open", "", [&] { open_file(); },
       [&] {
         int handle = open_file();
         flopgen::_close(handle);
         return std::to_string(handle);
       },
       "5"},
      // Every listing fails from now on: only a kept answer still finds it.
      {"command search: the answer kept", "",
       [&] {
         environment.set("PATH", scratch / "commands");
         label_search();
       },
       [&] {
         fault_guard listing_fails(fails(fault_list_names, EIO).from_then_on());
         return label_search() == flopgen::command_not_found ? "searched again" : "answered from what was kept";
       },
       "searched again"},
      {"commands: a command not found, said once", "", [&] { spawn_label(); },
       [&] {
         spawn_label();
         return said_or_not(shown_since_reset(), "LABEL not found");
       },
       "said"},
      {"catalogue: the language chosen", "",
       [] {
         flopgen::msgs = flopgen::fra_msgs;
         flopgen::keys = flopgen::fra_keys;
       },
       [] { return std::string(flopgen::msgs == nullptr && flopgen::keys == nullptr ? "none" : "one chosen"); },
       "none"},
      {"disk operations: LABEL's failure, warned once", "", [] { flopgen::label_disk("A", "ZU_OR"); },
       [&] {
         flopgen::label_disk("A", "ZU_OR");
         return said_or_not(shown_since_reset(), flopgen::eng_msgs[23]);
       },
       "said"},
  };
  for (const reset_case& c : cases) {
    SCOPED_TRACE(c.layer);
    EXPECT_NE(next_use_after(c, false), c.fresh) << "the last run left nothing that the reset must undo";
    EXPECT_EQ(next_use_after(c, true), c.fresh);
  }
}

// ---- two whole runs in one process ----

// Each run as the program's entry has it: started, its dialogue run, and
// no exit between them, so only the reset at the start parts them.
[[noreturn]] void run_twice(const scratch_folder& folder) {
  ::setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
  std::string host_program = folder / "flopgen";
  std::string dos_program = host_program;
  std::replace(dos_program.begin(), dos_program.end(), '/', '\\');
  std::string statuses;
  for (const char* run : {"1", "2"}) {
    std::string at = folder / run;
    enter_in_process_run({folder / "keys", at + ".out", at + ".err", folder.path, folder / "commands", at});
    flopgen::program_start(false, host_program.c_str());
    char drive[] = "a";
    char* argv[] = {dos_program.data(), drive, nullptr};
    statuses += std::to_string(flopgen::main(2, argv, environ)) + " ";
    flopgen::_flushall();
  }
  write_file(folder / "statuses", statuses);
  flopgen::dos_exit(0);
}

// What a run leaves in the folder of its name: its images, byte for byte.
std::string images_of(const scratch_folder& folder, const std::string& run) {
  std::string images;
  for (const std::string& name : folder_names(folder / run)) images += name + ":" + read_file(folder / (run + "/" + name));
  return images;
}

// A second run in the process starts with the changer's first diskette,
// gets the serials a fresh process gets, and says again what a run says
// once (no LABEL is found, so both notices come).
TEST(run_started_again, ShowsAndWritesWhatTheFirstRunDid) {
  scratch_folder folder;
  write_file(folder / "DISKS/ENG/DISK1/ONE.TXT", "one");
  write_file(folder / "DISKS/ENG/DISK2/TWO.TXT", "two");
  make_folders(folder / "commands");
  make_folders(folder / "1");
  make_folders(folder / "2");
  write_file(folder / "keys", "eyy");
  child_end end = run_with_deadline([&] { run_twice(folder); }, 60);
  ASSERT_EQ(end.status, 0) << read_file(folder / "1.err") << read_file(folder / "2.err");
  EXPECT_EQ(read_file(folder / "statuses"), "0 0 ");
  EXPECT_EQ(folder_names(folder / "1"), (std::vector<std::string>{"DISK1.IMG", "DISK2.IMG"}));
  EXPECT_EQ(read_file(folder / "2.out"), read_file(folder / "1.out"));
  EXPECT_EQ(read_file(folder / "2.err"), read_file(folder / "1.err"));
  EXPECT_NE(read_file(folder / "1.err").find("LABEL not found"), std::string::npos);
  EXPECT_TRUE(images_of(folder, "2") == images_of(folder, "1")) << "the second run's images differ";
}

}  // namespace

}  // namespace flopgen_test
