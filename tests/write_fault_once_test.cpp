// A medium that fails a write is not written again: each try costs time
// and wear on a diskette that is failing. A whole run in a forked child
// (the fault table sees its writes) meets ENOSPC from some write on, as a
// host file system that fills up gives it: the failing write is issued
// once, nothing is written after it, and the run ends there with status 1
// and the one line of the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/in_process_run.h"
#include "tests/notice_texts.h"
#include "tests/program_run.h"
#include "tests/run_with_deadline.h"

namespace flopgen_test {

namespace {

// Written at exit, after the drives were let go: "offset size" for each
// positioned write the run issued, in order, failed ones included.
std::string writes_path;
void save_writes() {
  std::string text;
  for (const positioned_write& w : logged_positioned_writes()) {
    text += std::to_string(w.offset) + " " + std::to_string(w.bytes.size()) + "\n";
  }
  write_file(writes_path, text);
}

class write_fault_once : public ::testing::Test {
 protected:
  scratch_folder folder;
  std::string image = folder / "out/DISK.IMG";

  void SetUp() override {
    // Most of a diskette's worth in one file, as a disk that does not fit
    // the host's room, and a small one beside it.
    write_file(folder / "DISKS/ENG/DISK1/BIG.DAT", pattern_bytes(350000, 1));
    write_file(folder / "DISKS/ENG/DISK1/README.TXT", pattern_bytes(700, 2));
    make_folders(folder / "commands");
    make_folders(folder / "out");
    write_file(folder / "keys", "eyyy");
  }

  // The run over a freshly formatted image, the plans in force; the
  // writes it issued, one "offset size" line each.
  std::vector<std::string> run(const std::vector<fault_plan>& plans, run_result* result) {
    if (!make_formatted_image(image, 1440)) return {};
    std::string dos_program = folder / "flopgen";
    std::replace(dos_program.begin(), dos_program.end(), '/', '\\');
    child_end end = run_with_deadline(
        [&] {
          enter_in_process_run({folder / "keys", folder / "out.txt", folder / "err.txt", folder.path,
                                folder / "commands", folder / "out", true});
          writes_path = folder / "writes";
          // Static: the table stays in through the exit's letting go.
          static fault_guard kept_in(plans);
          std::atexit(save_writes);
          finish_in_process_run(dos_program);
        },
        60);
    *result = {end.status, read_file(folder / "out.txt"), read_file(folder / "err.txt"), end.timed_out};
    return lines_of(read_file(folder / "writes"));
  }
};

TEST_F(write_fault_once, FailingWriteIsIssuedOnceAndTheRunEndsThereWithTheLine) {
  run_result clean;
  std::vector<std::string> clean_writes = run({}, &clean);
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_FALSE(clean_writes.empty());
  std::string line = drive_line("flopgen", 'A', image, write_fault_why);
  // Each write of the run's write-outs in turn is the first that finds no room.
  for (std::size_t nth = 1; nth <= clean_writes.size(); ++nth) {
    SCOPED_TRACE("ENOSPC from write " + std::to_string(nth) + " (" + clean_writes[nth - 1] + ") on");
    run_result faulted;
    std::vector<std::string> writes = run({fails(fault_write_at, ENOSPC).on_call(static_cast<int>(nth)).from_then_on()}, &faulted);
    EXPECT_EQ(faulted.status, 1) << faulted.err;
    std::vector<std::string> err_lines = lines_of(faulted.err);
    EXPECT_EQ(std::count(err_lines.begin(), err_lines.end(), line), 1) << faulted.err;
    EXPECT_TRUE(!err_lines.empty() && err_lines.back() == line) << "said more after the fault:\n" << faulted.err;
    EXPECT_EQ(faulted.out.find("Done copying"), std::string::npos) << "the run went on after the fault";
    ASSERT_GE(writes.size(), nth);
    EXPECT_EQ(writes[nth - 1], clean_writes[nth - 1]) << "the run wrote otherwise before the fault";
    EXPECT_EQ(std::count(writes.begin(), writes.end(), clean_writes[nth - 1]), 1) << "the failing write was tried again";
    EXPECT_EQ(writes.size(), nth) << "written on after the fault";
    // What the image holds is what a cut at that write leaves.
    EXPECT_EQ(worse_than_lost_clusters(fsck_findings(image), true), "");
  }
}

}  // namespace

}  // namespace flopgen_test
