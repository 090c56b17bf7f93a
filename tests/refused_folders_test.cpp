// A folder drive is emptied as a diskette, so a folder the operator cannot
// have meant (the root, the home, a holder of the current folder or of the
// program, any folder of the layout however it is reached) is refused with
// one line before the question, and nothing in it changes; any other
// folder, and a mounted diskette, is named with what the wipe empties.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/drives/drives.h"
#include "platform/host/host_calls.h"
#include "tests/fat_tools.h"
#include "tests/descriptor_watch.h"
#include "tests/fault_host.h"
#include "tests/image_as_device.h"
#include "tests/in_process_run.h"
#include "tests/loop_device.h"
#include "tests/notice_texts.h"
#include "tests/output_capture.h"
#include "tests/scoped_environment.h"
#include "tests/run_with_deadline.h"
#include "tests/transcript.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

// A mount made for the test, undone when it goes; mounted is false when
// the host would not make it.
struct scoped_mount {
  std::string at;
  bool mounted = false;
  scoped_mount(const std::vector<std::string>& how, const std::string& folder) : at(folder) {
    if (how.empty()) return;
    make_folders(folder);
    std::vector<std::string> argv = {"mount"};
    argv.insert(argv.end(), how.begin(), how.end());
    argv.push_back(folder);
    mounted = run_tool(argv).status == 0;
  }
  ~scoped_mount() {
    if (mounted) run_tool({"umount", at});
  }
  scoped_mount(const scoped_mount&) = delete;
  scoped_mount& operator=(const scoped_mount&) = delete;
};

// top/ship: the program's folder with DISKS/ENG/DISK1 and its commands;
// top/home ($HOME), top/listed (the password database's home), top/work
// holding top/work/here (the current folder), top/plain: each holds a
// canary. top/to-eng links to DISKS/ENG.
struct scene {
  scratch_folder top;
  std::string ship = top / "ship";
  std::string listed = top / "listed";
  std::vector<std::string> canaries;
  scene() {
    make_folders(ship + "/commands");
    write_file(ship + "/DISKS/ENG/DISK1/A.TXT", "disk one");
    write_script(ship + "/commands/label", "exit 0");
    for (const char* folder : {"home", "listed", "work/here", "plain"}) {
      make_folders(top / folder);
      canaries.push_back(top / folder + "/CANARY.TXT");
      write_file(canaries.back(), "still here");
    }
    canaries.push_back(ship + "/DISKS/ENG/DISK1/A.TXT");
    fs::create_directory_symlink(ship + "/DISKS/ENG", top / "to-eng");
  }
};

// The stand-in for the password database, as the child's host answers.
const char* listed_home = nullptr;
const char* listed_home_of_user() { return listed_home; }

struct whole_run {
  int status;
  std::string out;
  std::string err;
  std::string changes;  // every removal, rename, chmod the host was asked for
};

// The whole program in a child of the test, its host logging every change
// and answering the password database's home with s.listed.
whole_run run_on(const scene& s, const std::string& drive, const std::string& cwd, const std::string& keys) {
  std::string files = s.top.path;
  write_file(files + "/.keys", keys);
  int status = run_with_deadline(
                   [&] {
                     enter_in_process_run({files + "/.keys", files + "/.out", files + "/.err", s.ship,
                                           s.ship + "/commands", files});
                     ::setenv("FLOPGEN_DRIVE_A", drive.c_str(), 1);
                     ::setenv("HOME", (s.top / "home").c_str(), 1);
                     if (::chdir(cwd.c_str()) != 0) ::_exit(125);
                     static fault_guard logging;
                     static flopgen::host_call_table table = *flopgen::host;
                     static std::string changes_path = files + "/.changes";
                     listed_home = s.listed.c_str();
                     table.user_home = listed_home_of_user;
                     flopgen::host = &table;
                     std::atexit([] {
                       std::string all;
                       for (const std::string& change : logged_changes()) all += change + "\n";
                       write_file(changes_path, all);
                     });
                     std::string program = s.ship + "/flopgen";
                     for (char& c : program) c = c == '/' ? '\\' : c;
                     finish_in_process_run(program);
                   },
                   60)
                   .status;
  return {status, read_file(files + "/.out"), read_file(files + "/.err"), read_file(files + "/.changes")};
}

enum needs { anyone, root_for_bind, root_for_loop };

struct folder_case {
  const char* what;
  const char* drive;    // {top} and {ship} replaced
  const char* cwd;      // the current folder, {top} and {ship} replaced
  const char* refusal;  // the line's why, {top} and {ship} replaced; "" when it is used
  needs needed = anyone;
  // The root is only asked, never answered yes: a guard that let it through
  // must not get as far as the wipe.
  const char* keys = "ey";
};

void PrintTo(const folder_case& c, std::ostream* out) { *out << c.what; }

const folder_case folder_cases[] = {
    {"the root folder", "/", "{ship}", "cannot be used: it is the root folder /", anyone, "en"},
    {"the home folder $HOME names", "{top}/home", "{ship}", "cannot be used: it is your home folder {top}/home"},
    {"the home folder the password database names", "{top}/listed", "{ship}",
     "cannot be used: it is your home folder {top}/listed (as the password database has it)"},
    {"a folder holding the current folder", "{top}/work", "{top}/work/here",
     "cannot be used: it holds the current folder"},
    {"a folder holding the program's folder", "{top}", "{top}/work/here",
     "cannot be used: it holds the program's folder {ship}"},
    {"the program's folder", "{ship}", "{top}/work/here", "cannot be used: it is the program's folder {ship}"},
    {"DISKS", "{ship}/DISKS", "{top}/work/here", "cannot be used: it lies in the program's layout {ship}/DISKS"},
    {"DISKS/ENG by a bind mount", "{top}/bound", "{top}/work/here",
     "cannot be used: it lies in the program's layout {ship}/DISKS", root_for_bind},
    {"DISKS/ENG by a symbolic link", "{top}/to-eng", "{top}/work/here",
     "cannot be used: it lies in the program's layout {ship}/DISKS"},
    {"the current folder itself", "{top}/work/here", "{top}/work/here", ""},
    {"a scratch folder", "{top}/plain", "{top}/work/here", ""},
    {"a mounted diskette", "{top}/floppy", "{top}/work/here", "", root_for_loop},
};

std::string filled(std::string text, const scene& s) {
  for (auto [mark, value] : {std::pair<std::string, std::string>{"{top}", s.top.path}, {"{ship}", s.ship}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  }
  return text;
}

class refused_folders : public ::testing::TestWithParam<folder_case> {};

TEST_P(refused_folders, AFolderTheOperatorCannotHaveMeantIsRefusedBeforeTheQuestionAndKeepsAll) {
  const folder_case& c = GetParam();
  if (c.needed != anyone && !can_make_devices()) GTEST_SKIP() << "needs root to mount";
  scene s;
  std::string drive = filled(c.drive, s);
  std::string image = s.top / "floppy.img";
  if (c.needed == root_for_loop) {
    ASSERT_TRUE(make_formatted_image(image, 1440));
  }
  std::vector<std::string> how;
  if (c.needed == root_for_bind) how = {"--bind", s.ship + "/DISKS/ENG"};
  if (c.needed == root_for_loop) how = {"-o", "loop", image};
  scoped_mount mount(how, drive);
  if (c.needed != anyone && !mount.mounted) GTEST_SKIP() << "the host would not mount " << drive;
  if (c.needed == root_for_loop) write_file(drive + "/OLD.TXT", "old");

  whole_run run = run_on(s, drive, filled(c.cwd, s), c.keys);
  std::string question = message(flopgen::eng_msgs, 0);
  if (*c.refusal == '\0') {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, drive_notice(drive, folder_wipe_why(1)));
    EXPECT_EQ(read_file(drive + "/A.TXT"), "disk one");
    EXPECT_FALSE(fs::exists(drive + "/CANARY.TXT") || fs::exists(drive + "/OLD.TXT")) << "not wiped";
    return;
  }
  EXPECT_EQ(run.status, 1);
  // The one line of the platform's; after a yes the program reports its
  // own failure to copy, as it does for any drive that cannot be used.
  std::string line = drive_notice(drive, filled(c.refusal, s));
  EXPECT_EQ(run.err.substr(0, line.size()), line) << run.err;
  EXPECT_EQ(run.err.find("flopgen:", 1), std::string::npos) << run.err;
  EXPECT_EQ(run.changes, "");
  for (const std::string& canary : s.canaries) EXPECT_TRUE(fs::exists(canary)) << canary;
  // The line came before the question: the operator could still say no.
  EXPECT_NE(run.out.find(question), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(folder_drives, refused_folders, ::testing::ValuesIn(folder_cases));

// ---- the line naming what the wipe empties --------------------------------

// Where the line stands among the program's own, in one console.
std::string before_question(const std::string& console) {
  std::size_t question = console.find("Do you want to continue");
  return question == std::string::npos ? console : console.substr(0, question);
}

TEST(wipe_notice, AFolderIsNamedWithItsEntriesOnceBeforeTheFirstQuestion) {
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "a"}, {"ENG/DISK2/B.TXT", "b"}});
  write_file(p.drive_a + "/OLD1.TXT", "1");
  write_file(p.drive_a + "/OLD2.TXT", "2");
  make_folders(p.drive_a + "/SUB/DEEPER");
  run_options options;
  options.arguments = {"a"};
  options.keys = "eyy";
  options.one_console = true;
  options.environment = {{"FLOPGEN_DRIVE_A", p.drive_a}, {"PATH", p.commands}};
  p.add_command("label", "exit 0");
  run_result run = run_program(p.program, options);
  EXPECT_EQ(run.status, 0) << run.out;
  std::string line = drive_notice(p.drive_a, folder_wipe_why(3));
  std::string expected_start = message(flopgen::eng_msgs, 6, 1, "a") + line;
  EXPECT_NE(before_question(run.out).find(expected_start), std::string::npos) << run.out;
  // Once per run: the second diskette's question is not preceded by it.
  EXPECT_EQ(run.out.find(line), run.out.rfind(line)) << run.out;
  EXPECT_EQ(run.out.find("flopgen:"), run.out.find(line)) << run.out;
}

// A diskette's device, with its size and label, or that it is empty.
struct device_case {
  const char* what;
  int kilobytes;  // 0: no medium in it
  const char* label;
  const char* size;
};

void PrintTo(const device_case& c, std::ostream* out) { *out << c.what; }

const device_case device_cases[] = {
    {"a labelled 1.44 MB diskette", 1440, "OLD", "1.44 MB"},
    {"an unlabelled 720 KB diskette", 720, "", "720 KB"},
};

class wipe_notice_device : public ::testing::TestWithParam<device_case> {};

TEST_P(wipe_notice_device, ALoopDeviceIsNamedWithTheDisketteInItBeforeTheFirstQuestion) {
  const device_case& c = GetParam();
  if (!can_make_devices()) GTEST_SKIP() << "needs root for a loop device";
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "a"}});
  p.add_command("label", "exit 0");
  std::string backing = p.folder / "backing.img";
  std::vector<std::string> extra;
  if (*c.label != '\0') extra = {"-n", c.label};
  ASSERT_TRUE(make_formatted_image(backing, c.kilobytes, extra));
  loop_device device(backing);
  if (device.path.empty()) GTEST_SKIP() << "losetup cannot make a loop device here";
  run_options options;
  options.arguments = {"a"};
  options.keys = "en";  // only asked: the line is read, nothing written
  options.one_console = true;
  options.environment = {{"FLOPGEN_DRIVE_A", device.path}, {"PATH", p.commands}};
  std::string before = read_file(backing);
  run_result run = run_program(p.program, options);
  EXPECT_EQ(run.status, 1);
  std::string line = drive_notice(device.path, device_wipe_why(c.size, c.label));
  EXPECT_NE(before_question(run.out).find(message(flopgen::eng_msgs, 6, 1, "a") + line), std::string::npos)
      << run.out;
  EXPECT_EQ(read_file(backing), before);
}

INSTANTIATE_TEST_SUITE_P(devices, wipe_notice_device, ::testing::ValuesIn(device_cases));

// Without root: an image the drives take for a device, in a whole run.
TEST(wipe_notice, AnImageTakenForADeviceIsNamedWithItsLabel) {
  scene s;
  std::string image = s.top / "device.img";
  ASSERT_TRUE(make_formatted_image(image, 1440, {"-n", "OLD"}));
  std::string files = s.top.path;
  write_file(files + "/.keys", "en");
  int status = run_with_deadline(
                   [&] {
                     enter_in_process_run({files + "/.keys", files + "/.out", files + "/.err", s.ship,
                                           s.ship + "/commands", files});
                     ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
                     static image_as_device as_device(image);
                     std::string program = s.ship + "/flopgen";
                     for (char& c : program) c = c == '/' ? '\\' : c;
                     finish_in_process_run(program);
                   },
                   60)
                   .status;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(files + "/.err"), drive_notice(image, device_wipe_why("1.44 MB", "OLD")));
}

// A device of zeros holds no volume the naming could read: it is said to be
// blank, as the run then formats it, and let go before the question, so
// the operator (and a drive's changer) may take the diskette out.
TEST(wipe_notice, ADeviceThatHoldsNothingIsNamedBlankAndLetGo) {
  scoped_environment environment;
  scratch_folder scratch;
  std::string image = scratch / "zeros.img";
  write_file(image, std::string(1474560, '\0'));
  environment.set("FLOPGEN_DRIVE_A", image);
  std::map<int, std::string> before = open_descriptors();
  captured_output said;
  {
    image_as_device as_device(image);
    said = capture_output([] { flopgen::announce_drive(flopgen::the_run().drives, "a"); });
  }
  EXPECT_EQ(descriptors_opened(before, open_descriptors()), "");
  EXPECT_EQ(said.err, drive_notice(image, blank_device_wipe_why("1.44 MB")));
  EXPECT_EQ(read_file(image), std::string(1474560, '\0'));
}

}  // namespace

}  // namespace flopgen_test
