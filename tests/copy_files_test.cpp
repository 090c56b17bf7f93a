/*
 * Runs flopgen::copy_files from a host folder to drive A: and compares its status, its printed
 * lines and the files that end up in the drive's host folder. Most tests lay out the source
 * through the inherited fixture, call copy_disk, then read status and output, which hold the last
 * run only. The listing test makes a host call fail partway to see how a broken run ends. The
 * backslash test builds folders of its own, because it needs a known depth above the disk
 * directory. The closing test calls listing_outcome directly with plain numbers and touches no
 * folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "tests/copy_test_fixture.h"
#include "tests/fault_host.h"
#include "tests/output_capture.h"
#include "tests/transcript.h"

namespace flopgen_test {

namespace {

class copy_files_test : public copy_fixture {
 protected:
  // A value no test expects, so a run that never assigned it cannot pass for a success or a
  // failure.
  int status = -1;
  captured_output output;

  // The lambda writes status by reference while capture_output collects what is printed, so one
  // call refreshes both members and a test may call this in a loop.
  void copy_disk(const std::string& directory) {
    output = capture_output([&] { status = flopgen::copy_files(directory.c_str(), "A:"); });
  }
};

TEST_F(copy_files_test, CopiesEveryFileInNameOrderAndNoSubdirectory) {
  // Creation order here is B, A, EMPTY and date order is EMPTY, B, A, so only sorting by name can
  // give the expected A, B, EMPTY.
  make_source("B.TXT", "bee", 1'100'000'000);
  make_source("A.TXT", "ay", 1'200'000'000);
  make_source("EMPTY.DAT", "");
  make_source("SUB/INNER.TXT", "not copied");
  ::chmod(source("B.TXT").c_str(), 0444);
  copy_disk(source_folder);
  EXPECT_EQ(status, 0);
  // The newline comes before each line and none follows the last, which is why the expected text
  // starts with one and ends without.
  EXPECT_EQ(output.out, "\nCopying file A.TXT\nCopying file B.TXT\nCopying file EMPTY.DAT");
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(folder_names(drive_folder), (std::vector<std::string>{"A.TXT", "B.TXT", "EMPTY.DAT"}));
  EXPECT_EQ(read_file(on_drive("B.TXT")), "bee");
  EXPECT_EQ(mtime_of(on_drive("A.TXT")), 1'200'000'000);
}

TEST_F(copy_files_test, NothingToCopyIsASuccess) {
  // The source folder then holds only ONLY, and ONLY holds only SUBDIRS, so both passes of the
  // loop list a directory that has subdirectories but no files.
  make_folders(source("ONLY/SUBDIRS"));
  for (const std::string& directory : {source_folder, source("ONLY")}) {
    copy_disk(directory);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output.out + output.err, "");
  }
}

TEST_F(copy_files_test, MissingDiskDirectoryFailsSilently) {
  copy_disk(source("NOT-THERE"));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.out + output.err, "");
  flopgen::DOSERROR error;
  // The cause is still readable as an extended code after the silent failure; listing_outcome
  // turns this same 3 into status 1 in the table of the last test.
  EXPECT_EQ(flopgen::_dosexterr(&error), 3);
}

TEST_F(copy_files_test, FirstFailureStopsTheDiskAfterItsLineAndMessage) {
  make_source("A.TXT", "first");
  make_source("B.TXT", "second");
  write_file(on_drive("A.TXT"), "locked");
  ::chmod(on_drive("A.TXT").c_str(), 0444);
  // Both streams go into one string here, since separate captures could not show that the file's
  // line comes before its error message.
  std::string both = capture_merged_output([&] { status = flopgen::copy_files(source_folder.c_str(), "A:"); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(both, "\nCopying file A.TXT\nInsufficient rights to open A:\\A.TXT");
  // B.TXT could have been copied without trouble, so its absence shows the loop ended at A.TXT.
  EXPECT_FALSE(exists(on_drive("B.TXT")));
}

TEST_F(copy_files_test, ListingThatBreaksOffFails) {
  make_source("A.TXT", "a");
  make_source("B.TXT", "b");
  // The first listing pass finds A.TXT; the next one, for B.TXT, fails.
  fault_guard fault(fails(fault_list_names, EIO).on_call(2).from_then_on());
  copy_disk(source_folder);
  // A.TXT was copied and nothing was reported, so the status alone tells a broken listing from one
  // that reached its end.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.out, "\nCopying file A.TXT");
  EXPECT_EQ(output.err, "");
}

std::string dos_form(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Every file under folder that holds text.
std::vector<std::string> files_holding(const std::string& folder, const std::string& text) {
  // The iterator promises no order, so callers compare the result only with an empty list or by
  // its size.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && read_file(entry.path()).find(text) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// One file whose host name holds DOS path characters. To the host a backslash is an ordinary byte,
// so each name is a single entry of the disk directory.
struct hostile_case {
  const char* host_name;
  const char* listed;  // as copied; null when the copy goes on as usual
};

// SECRET.TXT lies beside the program, and on drive C:; a file of the disk
// directory is named so that its joined path would lead to one of them.
TEST_F(copy_files_test, NameHoldingABackslashIsNeverReadAsAPath) {
  // From prog/DISKS/ENG/DISK1 three steps up reach prog, where SECRET.TXT lies. The second name
  // needs four, as the first only cancels its leading a. The last name has no backslash and is
  // copied normally.
  const hostile_case cases[] = {
      {"..\\..\\..\\SECRET.TXT", "..?..?..?SECRET.TXT"},
      {"a\\..\\..\\..\\..\\SECRET.TXT", "a?..?..?..?..?SECRET.TXT"},
      {"\\etc\\passwd", "?etc?passwd"},
      {"..\\..\\..\\", "..?..?..?"},
      {"\\..", "?.."},
      {"C:\\SECRET.TXT", "C:?SECRET.TXT"},
      {"C:SECRET.TXT", nullptr},
  };
  std::string program_folder = scratch / "prog";
  std::string disk_folder = program_folder + "/DISKS/ENG/DISK1";
  std::string drive_c = scratch / "C";
  write_file(program_folder + "/SECRET.TXT", "top secret");
  write_file(drive_c + "/SECRET.TXT", "top secret");
  environment.set("FLOPGEN_DRIVE_C", drive_c);
  for (const hostile_case& c : cases) {
    SCOPED_TRACE(c.host_name);
    // Both folders start empty in each case, or a file left by the previous name would be listed
    // or counted again.
    std::filesystem::remove_all(disk_folder);
    std::filesystem::remove_all(drive_folder);
    make_folders(drive_folder);
    write_file(disk_folder + "/" + c.host_name, "its own bytes");
    copy_disk(dos_form(disk_folder));
    // The word occurs only in the contents of the two SECRET.TXT files, so a hit means the copy
    // read one of them. This must hold for accepted and refused names alike.
    EXPECT_EQ(files_holding(drive_folder, "secret"), std::vector<std::string>{});
    if (c.listed == nullptr) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(output.err, "");
      EXPECT_EQ(files_holding(drive_folder, "its own bytes").size(), 1u);
      continue;
    }
    // The program's message shows the name as listed, with question marks, while the host notice
    // before it shows the real name with its backslashes.
    std::string not_found = message(flopgen::msgs, 16, (dos_form(disk_folder) + "\\" + c.listed).c_str());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output.out, std::string("\nCopying file ") + c.listed);
    EXPECT_EQ(output.err, "flopgen: host file '" + disk_folder + "/" + c.host_name +
                              "' has a backslash in its name, which no DOS path can hold\n" + not_found);
    EXPECT_EQ(folder_names(drive_folder), std::vector<std::string>{});
  }
}

// The drive's A.TXT is a second name of OUTSIDE.TXT; copying over it gives
// the drive a file of its own.
TEST_F(copy_files_test, CopyOverALinkedNameLeavesTheOtherNameAlone) {
  std::string outside = scratch / "OUTSIDE.TXT";
  write_file(outside, "outside bytes");
  ASSERT_EQ(::link(outside.c_str(), on_drive("A.TXT").c_str()), 0);
  make_source("A.TXT", "new", 1'200'000'000);
  copy_disk(source_folder);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(read_file(outside), "outside bytes");
  // The two names shared one inode before the copy, so a date set through the drive's name would
  // show up here.
  EXPECT_NE(mtime_of(outside), 1'200'000'000);
  EXPECT_EQ(read_file(on_drive("A.TXT")), "new");
  EXPECT_EQ(mtime_of(on_drive("A.TXT")), 1'200'000'000);
  struct stat st;
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  // The count falls from 2 to 1 only if the drive's name was detached from the old file instead of
  // being written through.
  EXPECT_EQ(st.st_nlink, 1u);
}

struct outcome_case {
  int loop_status;
  int extended_code;
  int expected;
};

// In these rows an extended code of 18 gives 0 whatever the loop status, a code of 0 passes the
// loop status on, as in 31, 0 giving 31, and the other codes give 1.
TEST(listing_outcome, FollowsTheExtendedCode) {
  const outcome_case cases[] = {
      {0, 0, 0}, {0, 18, 0}, {18, 18, 0}, {0, 3, 1}, {0, 2, 1}, {31, 31, 1}, {31, 0, 31}, {0, 5, 1},
  };
  for (const outcome_case& c : cases) {
    EXPECT_EQ(flopgen::listing_outcome(c.loop_status, c.extended_code), c.expected)
        << c.loop_status << ", " << c.extended_code;
  }
}

}  // namespace

}  // namespace flopgen_test
