/*
 * Compares the process's open descriptors before and after each test and fails the test when one
 * was added or now names something else. The listener takes a snapshot from /proc/self/fd at the
 * start, takes another at the end, and hands both to descriptors_opened, whose empty result means
 * no leak.
 */
#include "tests/descriptor_watch.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace flopgen_test {

namespace {

std::string target_of(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length < 0 ? "?" : std::string(target, static_cast<std::size_t>(length));
}

class descriptor_watch : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { before_ = open_descriptors(); }
  // Googletest calls this after the fixture has been destroyed, so descriptors closed by its
  // destructor are not counted.
  void OnTestEnd(const ::testing::TestInfo&) override {
    EXPECT_EQ(descriptors_opened(before_, open_descriptors()), "") << "the test left descriptors open";
  }

  std::map<int, std::string> before_;
};

}  // namespace

std::map<int, std::string> open_descriptors() {
  std::map<int, std::string> open;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return open;
  // The listing shows its own descriptor too; kept in the map, it would name one that is closed on
  // return.
  int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) open[fd] = target_of(fd);
  }
  ::closedir(listing);
  return open;
}

std::string descriptors_opened(const std::map<int, std::string>& before, const std::map<int, std::string>& after) {
  std::string lines;
  for (const auto& [fd, target] : after) {
    auto was = before.find(fd);
    // Comparing targets as well catches a number that was closed and then reused for another file.
    if (was == before.end() || was->second != target) lines += std::to_string(fd) + " -> " + target + "\n";
  }
  return lines;
}

void watch_descriptors_of_every_test() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new descriptor_watch);
}

}  // namespace flopgen_test
