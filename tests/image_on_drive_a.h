// What the tests of the DOS services on a FAT image share: drive A: set to
// an image in a scratch folder, let go after each test, the DOS error the
// last failed call left, and a blank diskette made by the drive itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/program_run.h"
#include "tests/scoped_environment.h"

namespace flopgen_test {

inline int extended_code() {
  flopgen::DOSERROR error;
  return flopgen::_dosexterr(&error);
}

// The blank diskette drive A: makes of a missing image, set to it for this
// process only while it is made.
inline ::testing::AssertionResult blank_made_by_drive_a(const std::string& image) {
  scoped_environment environment;
  environment.set("FLOPGEN_DRIVE_A", image);
  int found = flopgen::_access("A:\\", 0);
  flopgen::drives_close();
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
  void TearDown() override { flopgen::drives_close(); }
};

}  // namespace flopgen_test
