// A source folder on the host and an empty directory drive A: beside it,
// with the English catalogue current.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dialogue/catalogue.h"
#include "platform/drives/drives.h"
#include "tests/program_run.h"
#include "tests/scoped_environment.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

// Gives each test a fresh scratch folder holding src, the host side, and A, which the run takes
// for drive A:. SetUp makes both folders before it names the second in the environment, and clears
// errno so that no earlier failure steers a message. TearDown closes the drives while the folder
// still exists, as members are destroyed only after it.
class copy_fixture : public ::testing::Test {
 protected:
  scoped_environment environment;
  scratch_folder scratch;
  std::string source_folder = scratch / "src";
  std::string drive_folder = scratch / "A";

  void SetUp() override {
    make_folders(source_folder);
    make_folders(drive_folder);
    environment.set("FLOPGEN_DRIVE_A", drive_folder);
    flopgen::msgs = flopgen::eng_msgs;
    flopgen::keys = flopgen::eng_keys;
    errno = 0;
  }
  void TearDown() override { flopgen::drives_close(flopgen::the_run().drives); }

  std::string source(const std::string& name) const { return source_folder + "/" + name; }
  std::string on_drive(const std::string& name) const { return drive_folder + "/" + name; }

  // A source file with a known modification time.
  std::string make_source(const std::string& name, const std::string& content, long long mtime = 1'000'000'000) {
    std::string path = source(name);
    write_file(path, content);
    set_mtime(path, mtime);
    return path;
  }

  static void set_mtime(const std::string& path, long long mtime) {
    // Access and modification time, both in whole seconds, so mtime_of gives back the same number.
    struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  static long long mtime_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtim.tv_sec) : -1;
  }

  // lstat, so a symbolic link counts even when its target is gone.
  static bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
};

// Defined in copy_the_file_test.cpp; a test that calls it must be linked with that file.
std::string block_of(std::size_t size, char seed);

}  // namespace flopgen_test
