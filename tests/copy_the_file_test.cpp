/*
 * Copies host files to drive A: with copy_the_file and checks the returned status, the text
 * printed and the bytes that land in the folder behind the drive. The fixture's copy() keeps
 * status and text for the checks that follow it. Failures come from file modes, used-up handles or
 * a fault_guard, which lasts as long as its scope. A failed copy is also checked for what it
 * leaves behind: no file, an empty one, or the blocks written so far.
 */
#include "diskops/diskops.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/dos_open_flags.h"
#include "tests/copy_test_fixture.h"
#include "tests/fault_host.h"
#include "tests/notice_texts.h"
#include "tests/output_capture.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

// Byte i is seed + 7i + i/251, cut to 8 bits: from 'a' (97), byte 1 is 104 and byte 251 is 63. 7i
// alone would repeat every 256 bytes and make all blocks alike; with i/251 added, byte 16384 is
// 162 where byte 0 is 97, so a repeated or swapped block shows.
std::string block_of(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  std::size_t start = static_cast<unsigned char>(seed);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(start + i * 7 + i / 251);
  return bytes;
}

namespace {

class copy_the_file_test : public copy_fixture {
 protected:
  // Neither 0 nor 1, so a check cannot pass on a status that was never set.
  int status = -1;
  captured_output output;

  void copy(const std::string& from, const std::string& to) {
    output = capture_output([&] { status = flopgen::copy_the_file(from.c_str(), to.c_str()); });
  }
};

struct block_case {
  std::size_t size;
  // The byte count of each write, in order.
  std::vector<unsigned long> writes;
};

TEST_F(copy_the_file_test, CopiesInBlocksOf16384WithTheSourceDate) {
  // Sizes on both sides of a block's end: 16384 must not bring an empty second write, 0 brings
  // none, and 40000 is two full blocks and 7232.
  const block_case cases[] = {
      {0, {}},
      {1, {1}},
      {16383, {16383}},
      {16384, {16384}},
      {16385, {16384, 1}},
      {40000, {16384, 16384, 7232}},
  };
  for (const block_case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string content = block_of(c.size, 'a');
    std::string from = make_source("DATA.BIN", content, 1'234'567'890);
    // Made anew in each pass, after the source is written, as the whole log is compared with this
    // case's writes.
    fault_guard logging;
    copy(from, "A:\\DATA.BIN");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(read_file(on_drive("DATA.BIN")), content);
    EXPECT_EQ(logged_writes(), c.writes);
    EXPECT_EQ(mtime_of(on_drive("DATA.BIN")), 1'234'567'890);
  }
}

TEST_F(copy_the_file_test, ReadOnlySourceBecomesAnOrdinaryWritableCopy) {
  std::string from = make_source("RO.TXT", "kept");
  ::chmod(from.c_str(), 0444);
  // The drive letter counts in lower case too.
  copy(from, "a:\\RO.TXT");
  EXPECT_EQ(status, 0);
  struct stat st;
  // Ends the test when there is no copy, as st would hold no mode to look at.
  ASSERT_EQ(::stat(on_drive("RO.TXT").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(read_file(on_drive("RO.TXT")), "kept");
}

TEST_F(copy_the_file_test, ExistingDestinationIsCutToTheNewContent) {
  // Longer than the new content: without the cut, 49995 old bytes would follow "short".
  write_file(on_drive("OLD.TXT"), std::string(50000, 'x'));
  copy(make_source("OLD.TXT", "short"), "A:\\OLD.TXT");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(on_drive("OLD.TXT")), "short");
}

TEST_F(copy_the_file_test, MissingSourceNamesItAndCreatesNothing) {
  std::string from = source("GONE.TXT");
  copy(from, "A:\\GONE.TXT");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "\n" + from + " not found");
  // The source has to be opened before the destination is created.
  EXPECT_FALSE(exists(on_drive("GONE.TXT")));
}

TEST_F(copy_the_file_test, ReadOnlyDestinationIsRefusedAndKept) {
  write_file(on_drive("LOCKED.TXT"), "old");
  ::chmod(on_drive("LOCKED.TXT").c_str(), 0444);
  copy(make_source("LOCKED.TXT", "new"), "A:\\LOCKED.TXT");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.err, "\nInsufficient rights to open A:\\LOCKED.TXT");
  // The refusal comes before anything is cut.
  EXPECT_EQ(read_file(on_drive("LOCKED.TXT")), "old");
}

TEST_F(copy_the_file_test, NoFreeHandleForTheDestination) {
  std::string from = make_source("F.TXT", "x");
  // DOS leaves 15 handles to files; take all but the one for the source.
  std::vector<int> taken;
  for (int i = 0; i < 14; ++i) taken.push_back(flopgen::_sopen(from.c_str(), o_rdonly, sh_denyno));
  ASSERT_EQ(std::count(taken.begin(), taken.end(), -1), 0);
  copy(from, "A:\\F.TXT");
  // Opened while the 14 are still held, so it succeeds only if the copy closed its source.
  int handle_after = flopgen::_sopen(from.c_str(), o_rdonly, sh_denyno);
  for (int handle : taken) flopgen::_close(handle);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.err, "\nInsufficient file handle are available");
  EXPECT_FALSE(exists(on_drive("F.TXT")));
  EXPECT_GE(handle_after, 0) << "the source handle was not given back";
  flopgen::_close(handle_after);
}

struct open_fault_case {
  const char* name;
  int error;
  const char* expected_err;  // %s is the destination path
};

TEST_F(copy_the_file_test, DestinationOpenFailureIsReportedByItsClass) {
  // EIO has no message of its own: the status alone tells of the failure.
  const open_fault_case cases[] = {
      {"EACCES", EACCES, "\nInsufficient rights to open A:\\OUT.TXT"},
      {"EMFILE", EMFILE, "\nInsufficient file handle are available"},
      {"ENOENT", ENOENT, "\nA:\\OUT.TXT not found"},
      {"EIO", EIO, ""},
      {"ELOOP", ELOOP, "\nInsufficient rights to open A:\\OUT.TXT"},
  };
  std::string from = make_source("IN.TXT", "data");
  for (const open_fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new guard in each pass starts the count of calls again; the name keeps the source's open
    // out of it.
    fault_guard fault(fails(fault_open_at, c.error).on_call(1).naming("OUT.TXT"));
    copy(from, "A:\\OUT.TXT");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output.err, c.expected_err);
  }
}

TEST_F(copy_the_file_test, NoMemoryLeavesAnEmptyDestination) {
  fault_guard fault(fails(fault_allocate, ENOMEM));
  copy(make_source("M.TXT", "data"), "A:\\M.TXT");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.err, "\nOut of memory.");
  // The destination is opened before the memory is asked for, so it stays behind with no bytes.
  EXPECT_TRUE(exists(on_drive("M.TXT")));
  EXPECT_EQ(read_file(on_drive("M.TXT")), "");
}

// A write that stores nothing fails, and the program says why itself: the
// platform adds nothing before its message.
TEST_F(copy_the_file_test, DiskFullAtABlockBoundary) {
  std::string content = block_of(40000, 'q');
  flopgen::drives_close(flopgen::the_run().drives);  // a run of its own, as the notice is said once per run
  // The first block goes through and each later write fails, so 16384 of the 40000 bytes stay.
  fault_guard fault(fails(fault_write, ENOSPC).on_call(2).from_then_on());
  copy(make_source("BIG.BIN", content), "A:\\BIG.BIN");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.err, "\nOut of disk space.");
  EXPECT_EQ(read_file(on_drive("BIG.BIN")), content.substr(0, 16384));
}

struct partial_write_case {
  const char* name;
  // The errno in force when the copy starts.
  int class_before;
  const char* expected_err;
};

// A write that stores part of a block sets no error class of its own; the
// message follows from whatever class an earlier failure left.
TEST_F(copy_the_file_test, DiskFullInTheMiddleOfABlock) {
  const partial_write_case cases[] = {
      {"no class", 0, ""},
      {"EBADF before", EBADF, "\nError writing to A:\\HALF.BIN"},
      {"ENOSPC before", ENOSPC, "\nOut of disk space."},
      {"ENOENT before", ENOENT, ""},
  };
  std::string content = block_of(20000, 'h');
  std::string from = make_source("HALF.BIN", content);
  // Said at the first full diskette of the run only.
  flopgen::drives_close(flopgen::the_run().drives);
  std::string notice = drive_notice(drive_folder, diskette_full_why);
  for (const partial_write_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second block has 3616 bytes, of which 1000 are stored: the file ends at 17384.
    fault_guard fault(fails(fault_write, ENOSPC).on_call(2).from_then_on().moving_only(1000));
    output = capture_output([&] {
      // Set right before the call, so that nothing done to start the capture can change it.
      errno = c.class_before;
      status = flopgen::copy_the_file(from.c_str(), "A:\\HALF.BIN");
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output.err, notice + c.expected_err);
    // The drives stay open from pass to pass, so the later cases belong to the same run and expect
    // no notice.
    notice.clear();
    EXPECT_EQ(read_file(on_drive("HALF.BIN")), content.substr(0, 16384 + 1000));
  }
}

TEST_F(copy_the_file_test, RefusedWriteNamesTheDestination) {
  fault_guard fault(fails(fault_write, EIO).from_then_on());
  copy(make_source("W.TXT", "data"), "A:\\W.TXT");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.err, "\nError writing to A:\\W.TXT");
}

TEST_F(copy_the_file_test, ReadFailureInTheMiddleKeepsWhatWasWritten) {
  std::string content = block_of(40000, 'r');
  std::string from = make_source("R.BIN", content);
  // The first block is read and written before the second read fails.
  fault_guard fault(fails(fault_read, EIO).on_call(2));
  copy(from, "A:\\R.BIN");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.err, "\nError reading " + from);
  EXPECT_EQ(read_file(on_drive("R.BIN")), content.substr(0, 16384));
  int reopened = flopgen::_sopen(from.c_str(), o_rdonly, sh_denyno);
  // Files get the lowest free handle, from 5 on, as DOS keeps 0 to 4 for the standard devices. A
  // higher number means the source or the destination was not closed.
  EXPECT_EQ(reopened, 5) << "a handle of the failed copy is still open";
  flopgen::_close(reopened);
}

TEST_F(copy_the_file_test, FailedCloseOfTheDestinationIsAWriteFailure) {
  fault_guard fault(fails(fault_close, EIO).naming("C.TXT"));
  copy(make_source("SRC.TXT", "data"), "A:\\C.TXT");
  // All the data was written, yet the copy counts as done only once the close succeeds.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.err, "\nError writing to A:\\C.TXT");
}

TEST_F(copy_the_file_test, SourceStatusUnavailableStillCountsAsCopied) {
  std::string from = make_source("S.TXT", "data", 1'000'000'000);
  // _stat describes the source by its whole path; the open never does.
  fault_guard fault(fails(fault_info_at, EIO).from_then_on().naming(from));
  copy(from, "A:\\T.TXT");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(read_file(on_drive("T.TXT")), "data");
  // With no date to pass on, the copy keeps the time it was written, far from the source's.
  EXPECT_NE(mtime_of(on_drive("T.TXT")), 1'000'000'000);
}

}  // namespace

}  // namespace flopgen_test
