// A medium handed down by the run that started label (FLOPGEN_MEDIUM_FD_X)
// is used only when it is that very medium, open for reading and writing
// with writes landing where they are put; any other descriptor is ignored
// and label opens the medium itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include "tests/fat_tools.h"
#include "tests/medium_lock.h"
#include "tests/program_run.h"
#include "tests/run_with_deadline.h"

namespace flopgen_test {

namespace {

constexpr long long diskette_bytes = 1474560;
constexpr int handed_fd = 7;

struct handed_case {
  const char* what;
  int flags;           // the open of what is handed
  bool other_file;     // a descriptor of another file than the medium
  bool open;           // false: the number names no open descriptor
  bool used;           // label writes through it, so the holder's lock does not keep it out
};

void PrintTo(const handed_case& c, std::ostream* out) { *out << c.what; }

const handed_case handed_cases[] = {
    {"the medium, read and write", O_RDWR, false, true, true},
    {"the medium, appending", O_RDWR | O_APPEND, false, true, false},
    {"the medium, read only", O_RDONLY, false, true, false},
    {"the medium, write only", O_WRONLY, false, true, false},
    {"another file, read and write", O_RDWR, true, true, false},
    {"no descriptor at all", O_RDWR, false, false, false},
};

class inherited_medium : public ::testing::TestWithParam<handed_case> {};

// The descriptor's open file holds the run's lock, as the run that hands
// it over does: label gets in at once through a descriptor it uses, and
// waits and refuses where it opens the medium afresh. Without the lock,
// what label ignores leaves it to label the medium itself.
TEST_P(inherited_medium, IsUsedOnlyWhenItIsTheMediumOpenToBeWrittenInPlace) {
  const handed_case& c = GetParam();
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "the handed open file holds the lock" : "no lock held");
    scratch_folder scratch;
    std::string image = scratch / "DISK.IMG";
    std::string other = scratch / "OTHER.IMG";
    ASSERT_TRUE(make_formatted_image(image, 1440));
    write_file(other, std::string(4096, 'o'));
    int fd = ::open((c.other_file ? other : image).c_str(), c.flags);
    ASSERT_GE(fd, 0);
    if (locked) {
      int lock_fd = (c.flags & O_ACCMODE) == O_RDONLY || c.other_file ? ::open(image.c_str(), O_RDWR) : fd;
      ASSERT_TRUE(lock_as_a_run_does(lock_fd));
      if (lock_fd != fd) {
        // Held by the test for the whole run of label.
        ::dup2(lock_fd, 20);
        ::close(lock_fd);
      }
    }
    auto start = std::chrono::steady_clock::now();
    child_end end = run_with_deadline(
        [&] {
          int err = ::open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          if (err < 0 || ::dup2(err, 2) != 2) ::_exit(125);
          if (c.open && ::dup2(fd, handed_fd) != handed_fd) ::_exit(125);
          if (!c.open) ::close(handed_fd);
          ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
          ::setenv("FLOPGEN_MEDIUM_FD_A", std::to_string(handed_fd).c_str(), 1);
          ::setenv("FLOPGEN_LOCK_WAIT_MS", "500", 1);
          ::execl(FLOPGEN_LABEL_BINARY, "label", "A:HANDED", static_cast<char*>(nullptr));
          ::_exit(126);
        },
        30);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    ::close(20);
    struct stat facts {};
    ASSERT_EQ(::stat(image.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_size, diskette_bytes);
    EXPECT_EQ(read_file(other), std::string(4096, 'o'));
    EXPECT_TRUE(expect_image_sound(image));
    if (locked && !c.used) {
      EXPECT_EQ(end.status, 1);
      EXPECT_EQ(read_file(scratch / "err"), "label: drive A: (" + image + ") is in use by another program\n");
      EXPECT_GE(waited, 0.5);
      EXPECT_EQ(mlabel_of(image).value, "");
      continue;
    }
    EXPECT_EQ(end.status, 0) << read_file(scratch / "err");
    EXPECT_EQ(read_file(scratch / "err"), "");
    EXPECT_EQ(mlabel_of(image).value, "HANDED");
    if (locked) {
      EXPECT_LT(waited, 2.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(handed, inherited_medium, ::testing::ValuesIn(handed_cases));

// A new image the run is still writing under its temporary name is handed
// with that name: label writes it there, locked out of nothing, and makes
// nothing at the image's name. A name that is no temporary beside the
// image is not taken for it: label then makes the image itself.
struct unseen_case {
  const char* what;
  std::string temporary;  // as handed, relative to the scratch folder
  bool used;
};

void PrintTo(const unseen_case& c, std::ostream* out) { *out << c.what; }

class unseen_medium : public ::testing::TestWithParam<unseen_case> {};

TEST_P(unseen_medium, IsUsedOnlyUnderATemporaryNameBesideTheImage) {
  const unseen_case& c = GetParam();
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  std::string written = scratch / c.temporary;
  make_folders(written.substr(0, written.rfind('/')));
  ASSERT_TRUE(make_formatted_image(written, 1440));
  int fd = ::open(written.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(lock_as_a_run_does(fd));
  child_end end = run_with_deadline(
      [&] {
        int err = ::open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::dup2(err, 2) != 2 || ::dup2(fd, handed_fd) != handed_fd) ::_exit(125);
        ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
        ::setenv("FLOPGEN_MEDIUM_FD_A", std::to_string(handed_fd).c_str(), 1);
        ::setenv("FLOPGEN_MEDIUM_UNSEEN_A", (scratch / c.temporary).c_str(), 1);
        ::setenv("FLOPGEN_LOCK_WAIT_MS", "500", 1);
        ::execl(FLOPGEN_LABEL_BINARY, "label", "A:HANDED", static_cast<char*>(nullptr));
        ::_exit(126);
      },
      30);
  ::close(fd);
  EXPECT_EQ(end.status, 0) << read_file(scratch / "err");
  EXPECT_TRUE(expect_image_sound(written));
  EXPECT_EQ(mlabel_of(written).value, c.used ? "HANDED" : "");
  struct stat facts {};
  EXPECT_EQ(::stat(image.c_str(), &facts) == 0, !c.used) << "an image at the name";
  if (!c.used) {
    EXPECT_EQ(mlabel_of(image).value, "HANDED");
  }
}

INSTANTIATE_TEST_SUITE_P(
    handed, unseen_medium,
    ::testing::Values(unseen_case{"temporary_beside", ".DISK.IMG.flopgen-0123abcd", true},
                      unseen_case{"another_images_temporary", ".OTHER.IMG.flopgen-0123abcd", false},
                      unseen_case{"not_a_temporary", "WRITTEN.IMG", false},
                      unseen_case{"temporary_in_another_folder", "sub/.DISK.IMG.flopgen-0123abcd", false}),
    [](const ::testing::TestParamInfo<unseen_case>& test) { return test.param.what; });

}  // namespace

}  // namespace flopgen_test
