#include <sys/stat.h>

#include "diskops/diskops.h"
#include "platform/dos.h"
#include "tests/copy_test_fixture.h"
#include "tests/fault_host.h"
#include "tests/output_capture.h"

namespace flopgen_test {

namespace {

class copy_files_test : public copy_fixture {
 protected:
  int status = -1;
  captured_output output;

  void copy_disk(const std::string& directory) {
    output = capture_output([&] { status = flopgen::copy_files(directory.c_str(), "A:"); });
  }
};

TEST_F(copy_files_test, CopiesEveryFileInNameOrderAndNoSubdirectory) {
  make_source("B.TXT", "bee", 1'100'000'000);
  make_source("A.TXT", "ay", 1'200'000'000);
  make_source("EMPTY.DAT", "");
  make_source("SUB/INNER.TXT", "not copied");
  ::chmod(source("B.TXT").c_str(), 0444);
  copy_disk(source_folder);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output.out, "\nCopying file A.TXT\nCopying file B.TXT\nCopying file EMPTY.DAT");
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(folder_names(drive_folder), (std::vector<std::string>{"A.TXT", "B.TXT", "EMPTY.DAT"}));
  EXPECT_EQ(read_file(on_drive("B.TXT")), "bee");
  EXPECT_EQ(mtime_of(on_drive("A.TXT")), 1'200'000'000);
}

TEST_F(copy_files_test, NothingToCopyIsASuccess) {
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
  EXPECT_EQ(flopgen::_dosexterr(&error), 3);
}

TEST_F(copy_files_test, FirstFailureStopsTheDiskAfterItsLineAndMessage) {
  make_source("A.TXT", "first");
  make_source("B.TXT", "second");
  write_file(on_drive("A.TXT"), "locked");
  ::chmod(on_drive("A.TXT").c_str(), 0444);
  std::string both = capture_merged_output([&] { status = flopgen::copy_files(source_folder.c_str(), "A:"); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(both, "\nCopying file A.TXT\nInsufficient rights to open A:\\A.TXT");
  EXPECT_FALSE(exists(on_drive("B.TXT")));
}

TEST_F(copy_files_test, ListingThatBreaksOffFails) {
  make_source("A.TXT", "a");
  make_source("B.TXT", "b");
  // The first listing pass finds A.TXT; the next one, for B.TXT, fails.
  fault_guard fault(fails(fault_list_names, EIO).on_call(2).from_then_on());
  copy_disk(source_folder);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.out, "\nCopying file A.TXT");
  EXPECT_EQ(output.err, "");
}

struct outcome_case {
  int loop_status;
  int extended_code;
  int expected;
};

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
