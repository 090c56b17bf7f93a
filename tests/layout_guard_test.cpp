// A folder drive that would take the program or its layout with it when
// emptied as a diskette is refused before anything is written, however
// its path is spelled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "platform/drives/drive_set.h"
#include "platform/drives/drives.h"
#include "platform/services/run_state.h"
#include "tests/image_on_drive_a.h"
#include "tests/notice_texts.h"
#include "tests/output_capture.h"
#include "tests/scoped_environment.h"
#include "tests/transcript.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

// A file's bytes, a large one (the program) as its size and hash.
std::string bytes_of(const std::string& path) {
  std::string bytes = read_file(path);
  if (bytes.size() <= 256) return bytes;
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
}

// Every entry below top with its bytes (a link: its target), so any change shows.
std::map<std::string, std::string> tree_of(const std::string& top) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    std::string path = entry.path().string();
    if (entry.is_symlink()) {
      tree[path] = "-> " + fs::read_symlink(entry.path()).string();
    } else {
      tree[path] = entry.is_directory() ? "<folder>" : bytes_of(path);
    }
  }
  return tree;
}

// top/ship holds the program, its DISKS (named as disks_name, or a link
// to top/store/layout) and an operator's file; top/shipping is a folder
// whose name only begins like the program's.
struct ship_folder {
  scratch_folder top;
  std::string ship = top / "ship";
  std::string commands = top / "commands";
  std::string program;
  ship_folder(const std::string& disks_name, bool disks_linked) {
    make_folders(ship + "/drive-a");
    make_folders(top / "shipping");
    program = install_program(ship);
    std::string layout = disks_linked ? top / "store/layout" : ship + "/" + disks_name;
    write_file(layout + "/ENG/DISK1/A.TXT", "disk one");
    if (disks_linked) fs::create_directory_symlink(layout, ship + "/" + disks_name);
    write_file(ship + "/NOTES.TXT", "the operator's");
    fs::create_directory_symlink(ship, top / "to-ship");
    // A LABEL that answers, so the run says nothing of its own about it.
    write_script(commands + "/label", "exit 0");
  }
};

struct guard_case {
  const char* what;
  const char* disks_name;
  bool disks_linked;
  const char* setting;  // {top} and {ship} replaced
  const char* refusal;  // after "cannot be used: ", {ship} replaced; "" when the drive is used
};

void PrintTo(const guard_case& c, std::ostream* out) { *out << c.what; }

const guard_case guard_cases[] = {
    {"the program's folder as .", "DISKS", false, ".", "it is the program's folder {ship}"},
    {"the program's folder by a link", "DISKS", false, "{top}/to-ship", "it is the program's folder {ship}"},
    {"the program's folder through ..", "DISKS", false, "{ship}/drive-a/..", "it is the program's folder {ship}"},
    {"the folder holding it", "DISKS", false, "..", "it holds the program's folder {ship}"},
    {"DISKS itself", "DISKS", false, "DISKS", "it lies in the program's layout {ship}/DISKS"},
    {"a disk directory", "DISKS", false, "{ship}/DISKS/ENG/DISK1", "it lies in the program's layout {ship}/DISKS"},
    {"DISKS in another case, as the program finds it", "Disks", false, "{ship}/Disks/ENG",
     "it lies in the program's layout {ship}/Disks"},
    {"a disk directory of a linked DISKS", "DISKS", true, "{top}/store/layout/ENG/DISK1",
     "it lies in the program's layout {ship}/DISKS"},
    {"the folder holding a linked DISKS", "DISKS", true, "{top}/store", "it holds the program's layout {ship}/DISKS"},
    {"a folder beside the layout", "DISKS", false, "drive-a", ""},
    {"a folder whose name begins as the program's", "DISKS", false, "{top}/shipping", ""},
};

std::string filled(std::string text, const ship_folder& f) {
  for (auto [mark, value] : {std::pair<std::string, std::string>{"{top}", f.top.path}, {"{ship}", f.ship}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  }
  return text;
}

class layout_guard : public ::testing::TestWithParam<guard_case> {};

TEST_P(layout_guard, RefusesAFolderDriveHoldingTheProgramOrItsLayoutBeforeWriting) {
  const guard_case& c = GetParam();
  ship_folder f(c.disks_name, c.disks_linked);
  std::string setting = filled(c.setting, f);
  std::map<std::string, std::string> before = tree_of(f.top.path);
  run_options options;
  options.arguments = {"a"};
  options.keys = "ey";
  options.environment = {{"FLOPGEN_DRIVE_A", setting}, {"PATH", f.commands}};
  run_result run = run_program(f.program, options);
  if (*c.refusal == '\0') {
    EXPECT_EQ(run.status, 0) << run.err;
    // Named, empty as made, before the question.
    EXPECT_EQ(run.err, drive_notice(setting, empty_folder_wipe_why));
    fs::path drive = fs::path(setting).is_absolute() ? fs::path(setting) : fs::path(f.ship) / setting;
    EXPECT_EQ(read_file((drive / "A.TXT").string()), "disk one");
    return;
  }
  EXPECT_EQ(run.status, 1);
  std::string line = drive_notice(setting, "cannot be used: " + filled(c.refusal, f));
  std::size_t said = run.err.find(line);
  EXPECT_NE(said, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("flopgen:"), said) << run.err;
  EXPECT_EQ(run.err.find("flopgen:", said + 1), std::string::npos) << run.err;
  EXPECT_EQ(tree_of(f.top.path), before);
}

INSTANTIATE_TEST_SUITE_P(folder_drives, layout_guard, ::testing::ValuesIn(guard_cases));

// A drive's root is looked at when the drive is first used and again only
// after a key wait, when the operator may have put another folder behind
// it: here the drive's link is turned to the layout in between.
struct swap_case {
  const char* what;
  bool key_wait;
  bool refused;
};

void PrintTo(const swap_case& c, std::ostream* out) { *out << c.what; }

const swap_case swap_cases[] = {
    {"within one use", false, false},
    {"over a key wait", true, true},
};

class guard_once : public ::testing::TestWithParam<swap_case> {
 protected:
  scoped_environment environment;
  ship_folder f{"DISKS", false};
  std::string drive = f.top / "drive";
  void SetUp() override {
    fs::create_directory_symlink(f.ship + "/drive-a", drive);
    write_file(f.ship + "/drive-a/B.TXT", "b");
    environment.set("FLOPGEN_DRIVE_A", drive);
    flopgen::layout_guard_serve(flopgen::the_run().drives, (f.ship + "/flopgen").c_str());
  }
  void TearDown() override {
    flopgen::drives_close(flopgen::the_run().drives);
    flopgen::the_run().drives.guard = flopgen::layout_guard{};
  }
};

TEST_P(guard_once, AFolderPutBehindADriveIsLookedAtAfterAKeyWaitOnly) {
  const swap_case& c = GetParam();
  flopgen::drive_set& drives = flopgen::the_run().drives;
  ASSERT_EQ(flopgen::_access("A:\\B.TXT", 0), 0);
  fs::remove(drive);
  fs::create_directory_symlink(f.ship + "/DISKS/ENG/DISK1", drive);
  if (c.key_wait) {
    ASSERT_EQ(flopgen::drives_key_wait(drives), 0);
  }
  int result = 0;
  captured_output said = capture_output([&] { result = flopgen::_access("A:\\A.TXT", 0); });
  if (!c.refused) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(said.err, "");
    return;
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(extended_code(), 21);
  EXPECT_EQ(said.err, drive_notice(drive, "cannot be used: it lies in the program's layout " + f.ship + "/DISKS"));
}

INSTANTIATE_TEST_SUITE_P(folder_drives, guard_once, ::testing::ValuesIn(swap_cases));

}  // namespace

}  // namespace flopgen_test
