// The DOS rules hold alike on a folder drive and a FAT drive: the same call
// on the same entries gives the same result and the same DOS error on both.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/fat_tools.h"
#include "tests/image_on_drive_a.h"
#include "tests/program_run.h"
#include "tests/scoped_environment.h"
#include "tests/dos_open_flags.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

// The mode that asks _access whether a file may be written. The last two rows use it: RO.TXT must
// be refused with code 5 and FILE.TXT allowed.
constexpr int access_write = 2;

// Opens and closes at once: the open's result, as _sopen gives it.
int open_and_close(const std::string& path, int flags) {
  // The permission bits count only when the flags create a file. Both are given so that NEW.TXT is
  // made writable.
  int handle = flopgen::_sopen(path.c_str(), flags, sh_denyno, s_iread | s_iwrite);
  if (handle >= 0) flopgen::_close(handle);
  // Handle numbers may differ from drive to drive, so each successful open becomes 0 and one
  // expected result serves both.
  return handle < 0 ? -1 : 0;
}

int stamp(const std::string& path) {
  // One value serves as both access and modification time. The rows that stamp a file all expect a
  // refusal, so the time itself is never compared.
  flopgen::utimbuf times{315532800, 315532800};
  return flopgen::_utime(path.c_str(), &times);
}

struct rule_case {
  // Also becomes the test's name through case_name, so two rows must still differ once their
  // punctuation and spaces are underscores.
  const char* what;
  // The call on the drive whose root is given ("A:\" or "B:\").
  std::function<int(const std::string& root)> call;
  int result;
  // Compared only when result is not 0; rows that succeed carry a 0 here that is never looked at.
  int code;  // the DOS error when it fails
};

// Each row gets a freshly built pair of drives, so one that removes FILE.TXT cannot disturb
// another. The codes are DOS's: 2 file not found, 3 path not found, 5 access denied, 80 file
// exists. A missing name in a folder that exists gives 2 (NONE.TXT), while a missing folder on the
// way gives 3 (NO\F.TXT).
const rule_case cases[] = {
    {"open of a missing file", [](const std::string& r) { return open_and_close(r + "NONE.TXT", o_rdonly); }, -1, 2},
    {"open in a missing folder", [](const std::string& r) { return open_and_close(r + "NO\\F.TXT", o_rdonly); }, -1,
     3},
    {"exclusive create of a file there",
     [](const std::string& r) { return open_and_close(r + "FILE.TXT", o_create_new); }, -1, 80},
    {"open of a directory", [](const std::string& r) { return open_and_close(r + "SUB", o_rdonly); }, -1, 5},
    {"open of the root", [](const std::string& r) { return open_and_close(r, o_rdonly); }, -1, 5},
    {"exclusive create of the root", [](const std::string& r) { return open_and_close(r, o_create_new); }, -1, 5},
    {"write open of a read-only file", [](const std::string& r) { return open_and_close(r + "RO.TXT", o_wronly); }, -1,
     5},
    {"create over a read-only file",
     [](const std::string& r) { return open_and_close(r + "RO.TXT", o_create_or_open); }, -1, 5},
    {"read open of a read-only file",
     [](const std::string& r) { return open_and_close(r + "RO.TXT", o_rdonly); }, 0, 0},
    {"create of a new file", [](const std::string& r) { return open_and_close(r + "NEW.TXT", o_create_or_open); }, 0, 0},
    {"removal of a read-only file",
     [](const std::string& r) { return flopgen::remove((r + "RO.TXT").c_str()); }, -1, 5},
    {"removal of a directory", [](const std::string& r) { return flopgen::remove((r + "SUB").c_str()); }, -1, 5},
    {"removal of a missing file", [](const std::string& r) { return flopgen::remove((r + "NONE.TXT").c_str()); }, -1,
     2},
    {"removal of a file", [](const std::string& r) { return flopgen::remove((r + "FILE.TXT").c_str()); }, 0, 0},
    {"directory removal of a file", [](const std::string& r) { return flopgen::_rmdir((r + "FILE.TXT").c_str()); }, -1,
     3},
    {"directory removal of the root", [](const std::string& r) { return flopgen::_rmdir(r.c_str()); }, -1, 5},
    {"removal of a directory that holds a file",
     [](const std::string& r) { return flopgen::_rmdir((r + "SUB").c_str()); }, -1, 5},
    {"removal of an empty directory", [](const std::string& r) { return flopgen::_rmdir((r + "EMPTY").c_str()); }, 0,
     0},
    {"attributes of the root", [](const std::string& r) { return flopgen::_chmod(r.c_str(), s_iread); }, -1, 5},
    {"a file made read-only", [](const std::string& r) { return flopgen::_chmod((r + "FILE.TXT").c_str(), s_iread); },
     0, 0},
    {"stamp of a read-only file", [](const std::string& r) { return stamp(r + "RO.TXT"); }, -1, 5},
    {"stamp of a directory", [](const std::string& r) { return stamp(r + "SUB"); }, -1, 5},
    {"stamp of a missing file", [](const std::string& r) { return stamp(r + "NONE.TXT"); }, -1, 2},
    {"write access to a read-only file",
     [](const std::string& r) { return flopgen::_access((r + "RO.TXT").c_str(), access_write); }, -1, 5},
    {"write access to a file",
     [](const std::string& r) { return flopgen::_access((r + "FILE.TXT").c_str(), access_write); }, 0, 0},
};

// Builds one tree twice, as host files for A: and inside a FAT image for B:. An entry added to one
// side must be added to the other with the same attributes, or the rows compare different things.
class drive_rules : public ::testing::TestWithParam<rule_case> {
 protected:
  scoped_environment environment;
  // Must stay declared before folder and image, whose initializers use it.
  scratch_folder scratch;
  std::string folder = scratch / "A";
  std::string image = scratch / "B.IMG";

  void SetUp() override {
    make_folders(folder + "/SUB");
    make_folders(folder + "/EMPTY");
    write_file(folder + "/FILE.TXT", "f");
    write_file(folder + "/RO.TXT", "r");
    ::chmod((folder + "/RO.TXT").c_str(), 0444);
    // Keeps SUB from being empty, for the row whose directory removal must fail; EMPTY is left
    // bare for the one that must succeed.
    write_file(folder + "/SUB/IN.TXT", "i");
    // A fatal failure here or below ends SetUp, and the test body is then not run.
    ASSERT_TRUE(make_formatted_image(image, 1440));
    ASSERT_TRUE(mtools_mkdir(image, "SUB"));
    ASSERT_TRUE(mtools_mkdir(image, "EMPTY"));
    ASSERT_TRUE(mtools_put(image, "FILE.TXT", "f", "A"));
    // R matches the 0444 mode given to the folder's RO.TXT.
    ASSERT_TRUE(mtools_put(image, "RO.TXT", "r", "RA"));
    ASSERT_TRUE(mtools_put(image, "SUB/IN.TXT", "i", "A"));
    environment.set("FLOPGEN_DRIVE_A", folder);
    environment.set("FLOPGEN_DRIVE_B", image);
  }
  // The drives belong to the run, not to the fixture, so they would outlast the test. TearDown
  // comes before the members are destroyed, so the drives let go while the folder and image still
  // exist.
  void TearDown() override { flopgen::drives_close(flopgen::the_run().drives); }
};

TEST_P(drive_rules, FolderAndFatDrivesAgree) {
  const rule_case& c = GetParam();
  for (const char* root : {"A:\\", "B:\\"}) {
    SCOPED_TRACE(root);
    int result = c.call(root);
    EXPECT_EQ(result, c.result);
    if (c.result != 0) {
      // Read straight after the call, before another DOS call can replace the error.
      EXPECT_EQ(extended_code(), c.code);
    }
  }
  EXPECT_TRUE(expect_image_sound(image));
}

// GoogleTest takes only letters, digits and underscores in a name: "removal of a read-only file"
// becomes "removal_of_a_read_only_file".
std::string case_name(const ::testing::TestParamInfo<rule_case>& info) {
  std::string name;
  for (const char* at = info.param.what; *at != '\0'; ++at) {
    // The cast matters because isalnum is undefined for a negative char.
    name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(table, drive_rules, ::testing::ValuesIn(cases), case_name);

}  // namespace

}  // namespace flopgen_test
