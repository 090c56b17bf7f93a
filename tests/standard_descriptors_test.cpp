// The run's own descriptors 0, 1 and 2: one the run was started without is
// /dev/null, so no medium is ever opened on it and gets the console's text.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/host/standard_descriptors.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/run_with_deadline.h"
#include "tests/transcript.h"
#include "tests/volume_check.h"

namespace flopgen_test {

namespace {

constexpr long long diskette_bytes = 1474560;

struct closed_case {
  const char* what;
  std::vector<int> closed;
  bool image_made_before;  // a formatted image, else the run makes a blank one
};

// The run writes a disk and its LABEL labels it, on the medium alone.
TEST(closed_standard_descriptors, NeverBecomeTheMediumOfTheRunOrItsLabel) {
  const closed_case cases[] = {
      {"standard output, blank image made", {1}, false},
      {"standard output, image there", {1}, true},
      {"standard error", {2}, false},
      {"standard output and error", {1, 2}, true},
  };
  for (const closed_case& c : cases) {
    SCOPED_TRACE(c.what);
    installed_program p;
    p.add({{"ENG/DISK1/A.TXT", "disk one"}});
    ASSERT_EQ(::symlink(FLOPGEN_LABEL_BINARY, (p.commands + "/label").c_str()), 0);
    std::string image = p.folder / "DISK.IMG";
    if (c.image_made_before) {
      ASSERT_TRUE(make_formatted_image(image, 1440));
    }
    run_options options;
    options.arguments = {"a"};
    options.keys = "ey";
    options.environment = {{"FLOPGEN_DRIVE_A", image}, {"PATH", p.commands}};
    options.closed = c.closed;
    run_result run = run_program(p.program, options);
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat facts {};
    ASSERT_EQ(::stat(image.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_size, diskette_bytes);
    EXPECT_TRUE(expect_image_sound(image));
    EXPECT_EQ(mtype_of(image, "A.TXT").value, "disk one");
    EXPECT_EQ(mlabel_of(image).value, "ZU_OR");
    // What the closed streams would have carried is nowhere.
    std::string bytes = read_file(image);
    EXPECT_EQ(bytes.find("Done copying"), std::string::npos);
    EXPECT_EQ(bytes.find("label:"), std::string::npos);
  }
}

// What a child learns of its descriptors, as one exit code.
constexpr int reads_null = 1, writes_null = 2, inherited = 4, kept = 8, refused = 16;

bool is_dev_null(int fd) {
  struct stat held {};
  struct stat null {};
  return ::fstat(fd, &held) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(held.st_mode) &&
         held.st_rdev == null.st_rdev;
}

int mode_of(int fd) { return ::fcntl(fd, F_GETFL) & O_ACCMODE; }

// 0, 1 and 2 closed, 1 then given a pipe, as a run started `<&- 2>&-` has.
int descriptors_after_start(bool null_refused) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return 125;
  ::close(0);
  ::close(2);
  if (::dup2(pipe_ends[1], 1) != 1) return 125;
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  bool opened = false;
  if (null_refused) {
    fault_guard guard(fails(fault_open_at, EACCES).naming("/dev/null"));
    opened = flopgen::open_missing_standard_descriptors();
  } else {
    opened = flopgen::open_missing_standard_descriptors();
  }
  int result = opened ? 0 : refused;
  if (is_dev_null(0) && mode_of(0) == O_RDONLY) result |= reads_null;
  if (is_dev_null(2) && mode_of(2) == O_WRONLY) result |= writes_null;
  if (::fcntl(0, F_GETFD) == 0 && ::fcntl(2, F_GETFD) == 0) result |= inherited;
  if (!is_dev_null(1) && mode_of(1) == O_WRONLY) result |= kept;
  return result;
}

TEST(closed_standard_descriptors, AreOpenedOnDevNullForTheirDirectionAndInherited) {
  child_end end = run_with_deadline([] { ::_exit(descriptors_after_start(false)); }, 30);
  EXPECT_EQ(end.status, reads_null | writes_null | inherited | kept);
}

// A run that cannot have them does not go on with a hole a medium would fill.
TEST(closed_standard_descriptors, ThatCannotBeOpenedAreRefused) {
  child_end end = run_with_deadline([] { ::_exit(descriptors_after_start(true)); }, 30);
  EXPECT_EQ(end.status & refused, refused);
  EXPECT_EQ(end.status & reads_null, 0);
  EXPECT_EQ(end.status & kept, kept);
}

}  // namespace

}  // namespace flopgen_test
