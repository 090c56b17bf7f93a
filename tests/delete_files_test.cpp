/*
 * Wipes drive A: with flopgen::delete_files and checks what is gone, what stays and what happened
 * to files outside the drive. Each test fills the drive's host folder, calls wipe, and expects
 * status 0 with no output even when entries could not be removed. What was achieved is therefore
 * read from the folders, and the order of the steps from the change log of a fault_guard. Links of
 * both kinds lead out of the drive to show that the wipe works on names in it and not on their
 * targets.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "tests/copy_test_fixture.h"
#include "tests/fault_host.h"
#include "tests/output_capture.h"

namespace flopgen_test {

namespace {

using strings = std::vector<std::string>;

class delete_files_test : public copy_fixture {
 protected:
  int status = -1;
  captured_output output;

  // The root is a bare drive, without a trailing backslash; tests pass either letter case.
  void wipe(const char* root = "a:") {
    output = capture_output([&] { status = flopgen::delete_files(root); });
  }

  // Also used where files are left behind: the wipe does not report entries it could not remove.
  void expect_silent_success() const {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output.out + output.err, "");
  }
};

TEST_F(delete_files_test, EmptiesTheDriveWhateverItHoldsAndNeverLeavesIt) {
  std::string outside = scratch / "outside";
  write_file(outside + "/KEEP.TXT", "precious");
  ::chmod((outside + "/KEEP.TXT").c_str(), 0444);
  write_file(on_drive("RO.TXT"), "r");
  ::chmod(on_drive("RO.TXT").c_str(), 0444);
  write_file(on_drive(".hidden"), "h");
  write_file(on_drive("SUB/SUB2/DEEP.TXT"), "d");
  write_file(on_drive("SUB/a long name.text"), "l");
  ASSERT_EQ(::symlink((outside + "/KEEP.TXT").c_str(), on_drive("FILELINK").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), on_drive("DIRLINK").c_str()), 0);
  // Resolved from inside SUB, the two steps up lead past the drive folder to scratch, so this link
  // reaches the same outside folder by a relative path.
  ASSERT_EQ(::symlink("../../outside", on_drive("SUB/UPLINK").c_str()), 0);
  // Its target does not exist, so the entry can only be removed as a link, without looking at what
  // it points to.
  ASSERT_EQ(::symlink("nowhere", on_drive("DANGLING").c_str()), 0);
  // Read-only last: only root could add the link inside otherwise.
  ::chmod(on_drive("SUB/SUB2").c_str(), 0555);
  ::chmod(on_drive("SUB").c_str(), 0555);

  wipe("a:");
  expect_silent_success();
  EXPECT_EQ(folder_names(drive_folder), strings{});
  EXPECT_EQ(folder_names(outside), strings{"KEEP.TXT"});
  EXPECT_EQ(read_file(outside + "/KEEP.TXT"), "precious");
  // A mode change made through FILELINK would have turned this into a writable file, even if the
  // file itself had survived.
  EXPECT_EQ(permission_of(outside + "/KEEP.TXT"), 0444);
}

// The drive's names RO.TXT and RW.TXT are second names of files outside it.
TEST_F(delete_files_test, LinksToOutsideFilesGoWithoutTheirModesChanging) {
  std::string outside = scratch / "outside";
  write_file(outside + "/RO.TXT", "read-only");
  write_file(outside + "/RW.TXT", "writable");
  ::chmod((outside + "/RO.TXT").c_str(), 0444);
  ::chmod((outside + "/RW.TXT").c_str(), 0640);
  make_folders(on_drive("SUB"));
  // A hard link shares its inode with the outside name, so a chmod on the drive's name would
  // change the outside file too.
  ASSERT_EQ(::link((outside + "/RO.TXT").c_str(), on_drive("RO.TXT").c_str()), 0);
  ASSERT_EQ(::link((outside + "/RW.TXT").c_str(), on_drive("SUB/RW.TXT").c_str()), 0);
  ::chmod(on_drive("SUB").c_str(), 0555);
  fault_guard logging;
  wipe();
  expect_silent_success();
  EXPECT_EQ(permission_of(outside + "/RO.TXT"), 0444);
  EXPECT_EQ(permission_of(outside + "/RW.TXT"), 0640);
  EXPECT_EQ(read_file(outside + "/RO.TXT"), "read-only");
  EXPECT_EQ(read_file(outside + "/RW.TXT"), "writable");
  // A read-only file stays, as its bit cannot be cleared for this name only.
  EXPECT_EQ(logged_changes(), (strings{"chmod SUB 0755", "unlink RW.TXT", "rmdir SUB"}));
  // The read-only name is left in place and the wipe still succeeds. RW.TXT was writable already
  // and went without a chmod, once SUB had been made writable.
  EXPECT_EQ(folder_names(drive_folder), strings{"RO.TXT"});
}

TEST_F(delete_files_test, EachEntryIsMadeWritableBeforeItsContentsAndRemovedDepthFirst) {
  write_file(on_drive("SUB/SUB2/F.TXT"), "f");
  write_file(on_drive("Z.TXT"), "z");
  ::chmod(on_drive("SUB/SUB2/F.TXT").c_str(), 0440);
  ::chmod(on_drive("SUB/SUB2").c_str(), 0550);
  ::chmod(on_drive("SUB").c_str(), 0555);
  fault_guard logging;
  wipe("A:");
  expect_silent_success();
  // Removing an entry needs write permission on its folder, so a folder's chmod has to come before
  // its contents and its rmdir after them. Only the owner's write bit is added: 0555 becomes 0755,
  // 0550 becomes 0750 and 0440 becomes 0640. Z.TXT is writable and needs no chmod.
  EXPECT_EQ(logged_changes(), (strings{"chmod SUB 0755", "chmod SUB2 0750", "chmod F.TXT 0640", "unlink F.TXT",
                                       "rmdir SUB2", "rmdir SUB", "unlink Z.TXT"}));
}

TEST_F(delete_files_test, WhatTheDriveRefusesStaysAndTheRestGoes) {
  write_file(on_drive("SUB/A.TXT"), "a");
  write_file(on_drive("SUB/KEEP.TXT"), "k");
  write_file(on_drive("SUB/Z.TXT"), "z");
  write_file(on_drive("Z.TXT"), "z");
  // KEEP.TXT lies between A.TXT and Z.TXT in name order, so the wipe has to carry on past a
  // refusal. SUB then stays because it is not empty.
  fault_guard refusing(fails(fault_unlink_at, EACCES).naming("KEEP.TXT").from_then_on());
  wipe();
  expect_silent_success();
  EXPECT_EQ(folder_names(drive_folder), strings{"SUB"});
  EXPECT_EQ(folder_names(on_drive("SUB")), strings{"KEEP.TXT"});
}

TEST_F(delete_files_test, WriteProtectedDriveKeepsEverything) {
  write_file(on_drive("RO.TXT"), "r");
  ::chmod(on_drive("RO.TXT").c_str(), 0444);
  write_file(on_drive("SUB/F.TXT"), "f");
  {
    // The inner scope lifts the protection before the folders are examined, while the log is read
    // inside it.
    fault_guard write_protected({fails(fault_chmod_at, EROFS).from_then_on(), fails(fault_unlink_at, EROFS).from_then_on()});
    wipe();
    // The log lists attempts, refused ones included. RO.TXT gets no unlink after its failed chmod,
    // whereas rmdir SUB is tried although F.TXT is still inside.
    EXPECT_EQ(logged_changes(), (strings{"chmod RO.TXT 0644", "unlink F.TXT", "rmdir SUB"}));
  }
  expect_silent_success();
  EXPECT_EQ(permission_of(on_drive("RO.TXT")), 0444);
  EXPECT_EQ(folder_names(drive_folder), (strings{"RO.TXT", "SUB"}));
  EXPECT_EQ(folder_names(on_drive("SUB")), strings{"F.TXT"});
}

TEST_F(delete_files_test, UnusableDriveOrEmptyDriveIsNothingToDo) {
  // First pass: the drive folder exists but is empty. The second points the drive at a folder that
  // does not exist, and there only the status and standard output are checked.
  wipe();
  expect_silent_success();
  ::setenv("FLOPGEN_DRIVE_A", (scratch / "missing").c_str(), 1);
  output = capture_output([&] { status = flopgen::delete_files("a:"); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output.out, "");
}

// Every level adds 11 characters to the path; levels deeper than a drive
// path can reach stay, and the wipe ends instead of the program.
TEST_F(delete_files_test, NestingDeeperThanADrivePathReachesEndsTheWipe) {
  std::string folder = drive_folder;
  for (int level = 0; level < 40; ++level) {
    folder += "/LEVEL-" + std::to_string(1000 + level);
    write_file(folder + "/F.TXT", "f");
  }
  wipe();
  expect_silent_success();
  // A file goes when its path fits a drive path; the folders on the way to
  // the first one that stays stay too.
  folder = drive_folder;
  // Starts at 2 for the drive letter and colon. Each level adds a backslash and ten characters, as
  // in \LEVEL-1000, and the numbers stay at four digits up to 1039.
  std::size_t length = 2;
  for (int level = 0; level < 40; ++level) {
    folder += "/LEVEL-" + std::to_string(1000 + level);
    length += 11;
    // The 6 is the length of \F.TXT. At level 0 the full path is 2 + 11 + 6 = 19 characters, and
    // the file goes as long as this sum is within the limit, which itself still counts as
    // reachable.
    bool reachable = length + 6 <= static_cast<std::size_t>(flopgen::max_drive_path_length);
    EXPECT_EQ(exists(folder + "/F.TXT"), !reachable) << level;
  }
  // The deepest folder is still there, and with it the whole chain of folders above it.
  EXPECT_TRUE(exists(folder));
}

}  // namespace

}  // namespace flopgen_test
