// What the tests of the DOS services on a FAT image share: drive A: set to
// an image in a scratch folder, let go after each test, the DOS error the
// last failed call left, a blank diskette made by the drive itself, and a
// file written or read whole through the DOS services.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/dos_open_flags.h"
#include "tests/program_run.h"
#include "tests/scoped_environment.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

inline int extended_code() {
  flopgen::DOSERROR error;
  return flopgen::_dosexterr(&error);
}

// A new file of these bytes at a DOS path; false when any call fails.
inline bool dos_write_whole(const std::string& path, const std::string& bytes) {
  int handle = flopgen::_sopen(path.c_str(), o_create, sh_denyno, s_iread | s_iwrite);
  if (handle < 0) return false;
  bool written = flopgen::_write(handle, bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
  return flopgen::_close(handle) == 0 && written;
}

// The bytes of the file at a DOS path, or "<cannot open>".
inline std::string dos_read_whole(const std::string& path) {
  int handle = flopgen::_sopen(path.c_str(), o_rdonly, sh_denyno);
  if (handle < 0) return "<cannot open>";
  std::string bytes;
  char buffer[512];
  int n = 0;
  while ((n = flopgen::_read(handle, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  flopgen::_close(handle);
  return bytes;
}

// The blank diskette drive A: makes of a missing image, set to it for this
// process only while it is made.
inline ::testing::AssertionResult blank_made_by_drive_a(const std::string& image) {
  scoped_environment environment;
  environment.set("FLOPGEN_DRIVE_A", image);
  int found = flopgen::_access("A:\\", 0);
  flopgen::drives_close(flopgen::the_run().drives);
  if (found != 0) return ::testing::AssertionFailure() << "drive A: made no diskette of " << image;
  return ::testing::AssertionSuccess();
}

// Stamps read back as UTC wall time, so expected dates need no zone.
class image_on_drive_a : public ::testing::Test {
 protected:
  scoped_environment environment;
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";

  void SetUp() override {
    environment.set("TZ", "UTC");
    ::tzset();
    environment.set("FLOPGEN_DRIVE_A", image);
  }
  void TearDown() override { flopgen::drives_close(flopgen::the_run().drives); }
};

}  // namespace flopgen_test
