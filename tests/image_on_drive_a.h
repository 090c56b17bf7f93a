// What the tests of the DOS services on a FAT image share: drive A: set to
// an image in a scratch folder, let go after each test, and the DOS error
// the last failed call left.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/program_run.h"

namespace flopgen_test {

inline int extended_code() {
  flopgen::DOSERROR error;
  return flopgen::_dosexterr(&error);
}

// Stamps read back as UTC wall time, so expected dates need no zone.
class image_on_drive_a : public ::testing::Test {
 protected:
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";

  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
  }
  void TearDown() override { flopgen::drives_close(); }
};

}  // namespace flopgen_test
