/*
 * Splits DOS paths with flopgen::split_dos_path and checks the drive, whether the path starts at a
 * root, and the names that remain. One table covers separators, dots and drive letters, the other
 * the length limits on both sides of each boundary.
 */
#include "platform/dos/dos_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace flopgen_test {

namespace {

// Joins the names with a bar, a character none of the tested paths holds, so one string comparison
// checks their number, order and text.
std::string names_of(const flopgen::split_path& path) {
  std::string joined;
  for (int i = 0; i < path.name_count; ++i) joined += std::string(i == 0 ? "" : "|") + flopgen::split_path_name(&path, i);
  return joined;
}

struct split_case {
  const char* path;
  int drive;
  bool from_root;
  const char* names;
};

TEST(split_dos_path, DrivesSeparatorsAndDots) {
  // Letters count from 0 in either case, so z: is 25, while 1: is an ordinary name. At a root a
  // surplus .. is dropped; in a relative path leading ones are kept, and a later one cancels only
  // the name before it, so ..\..\x\..\y leaves ..|..|y.
  const split_case cases[] = {
      {"a:\\README.TXT", 0, true, "README.TXT"},
      {"B:", 1, false, ""},
      {"z:sub\\f", 25, false, "sub|f"},
      {"\\srv\\ship\\DISKS", flopgen::host_drive, true, "srv|ship|DISKS"},
      {"/srv//ship/./x\\", flopgen::host_drive, true, "srv|ship|x"},
      {"A:\\..\\..\\x", 0, true, "x"},
      {"A:\\a\\b\\..\\..\\..\\c", 0, true, "c"},
      {"\\..\\etc", flopgen::host_drive, true, "etc"},
      {"..\\..\\x\\..\\y", flopgen::host_drive, false, "..|..|y"},
      {"1:\\x", flopgen::host_drive, false, "1:|x"},
      {"", flopgen::host_drive, false, ""},
  };
  for (const split_case& c : cases) {
    flopgen::split_path path;
    ASSERT_EQ(flopgen::split_dos_path(c.path, &path), 0) << c.path;
    EXPECT_EQ(path.drive, c.drive) << c.path;
    EXPECT_EQ(path.from_root, c.from_root) << c.path;
    EXPECT_EQ(names_of(path), c.names) << c.path;
  }
}

struct limit_case {
  const char* name;
  std::string path;
  bool accepted;
};

// Gives exactly the asked length in names of at most 200 characters, so that no long name is
// involved in a refusal. For 450 the pieces are 201, 201 and 48, backslashes included.
std::string host_path_of_length(std::size_t length) {
  std::string path;
  while (path.size() < length) path += "\\" + std::string(std::min<std::size_t>(200, length - path.size() - 1), 'n');
  return path;
}

TEST(split_dos_path, LimitsJustUnderAtAndOver) {
  const std::size_t host_limit = flopgen::max_path_length;
  const std::size_t drive_limit = flopgen::max_drive_path_length;
  const std::size_t name_limit = flopgen::max_name_length;
  // The drive prefix counts toward its limit: two characters plus drive_limit - 2 is exactly at
  // it, and one more is refused.
  const limit_case cases[] = {
      {"host path under", host_path_of_length(host_limit - 1), true},
      {"host path at", host_path_of_length(host_limit), true},
      {"host path over", host_path_of_length(host_limit + 1), false},
      {"drive path under", "A:" + host_path_of_length(drive_limit - 3), true},
      {"drive path at", "A:" + host_path_of_length(drive_limit - 2), true},
      {"drive path over", "A:" + host_path_of_length(drive_limit - 1), false},
      {"name under", "\\" + std::string(name_limit - 1, 'n'), true},
      {"name at", "\\" + std::string(name_limit, 'n'), true},
      {"name over", "\\" + std::string(name_limit + 1, 'n'), false},
  };
  for (const limit_case& c : cases) {
    flopgen::split_path path;
    // Cleared for each row, so an ENOENT left by an earlier refusal cannot satisfy the check
    // below.
    errno = 0;
    int result = flopgen::split_dos_path(c.path.c_str(), &path);
    EXPECT_EQ(result == 0, c.accepted) << c.name << " (" << c.path.size() << " bytes)";
    if (!c.accepted) {
      EXPECT_EQ(errno, ENOENT) << c.name;
    }
  }
}

}  // namespace

}  // namespace flopgen_test
