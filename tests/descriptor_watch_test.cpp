// The check every test runs under: it must see a descriptor a test opened,
// or it would pass whatever leaked.
#include "tests/descriptor_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "tests/program_run.h"

namespace flopgen_test {

namespace {

TEST(descriptor_watch, SeesADescriptorOpenedSinceAndWhatItNames) {
  scratch_folder scratch;
  write_file(scratch / "LEAK.TXT", "leak");
  write_file(scratch / "OTHER.TXT", "other");
  std::map<int, std::string> before = open_descriptors();
  ASSERT_EQ(before.count(0) + before.count(1) + before.count(2), 3u);
  EXPECT_EQ(descriptors_opened(before, open_descriptors()), "");

  int leak = ::open((scratch / "LEAK.TXT").c_str(), O_RDONLY);
  ASSERT_GE(leak, 0);
  EXPECT_EQ(descriptors_opened(before, open_descriptors()),
            std::to_string(leak) + " -> " + scratch / "LEAK.TXT" + "\n");
  ::close(leak);
  EXPECT_EQ(descriptors_opened(before, open_descriptors()), "");

  // Open before the test, but naming another file after it.
  leak = ::open((scratch / "LEAK.TXT").c_str(), O_RDONLY);
  ASSERT_GE(leak, 0);
  std::map<int, std::string> with_leak = open_descriptors();
  ::close(leak);
  int other = ::open((scratch / "OTHER.TXT").c_str(), O_RDONLY);
  ASSERT_EQ(other, leak);
  EXPECT_EQ(descriptors_opened(with_leak, open_descriptors()),
            std::to_string(other) + " -> " + scratch / "OTHER.TXT" + "\n");
  ::close(other);
}

}  // namespace

}  // namespace flopgen_test
