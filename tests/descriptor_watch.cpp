#include "tests/descriptor_watch.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace flopgen_test {

namespace {

std::string target_of(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length < 0 ? "?" : std::string(target, static_cast<std::size_t>(length));
}

bool is_folder(int fd) {
  struct stat facts;
  return ::fstat(fd, &facts) == 0 && S_ISDIR(facts.st_mode);
}

bool listing_folders_allowed = false;  // for the test under way

class descriptor_watch : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    listing_folders_allowed = false;
    before_ = open_descriptors();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::map<int, std::string> after = open_descriptors();
    if (listing_folders_allowed) std::erase_if(after, [](const auto& open) { return is_folder(open.first); });
    EXPECT_EQ(descriptors_opened(before_, after), "") << "the test left descriptors open";
  }

  std::map<int, std::string> before_;
};

}  // namespace

std::map<int, std::string> open_descriptors() {
  std::map<int, std::string> open;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return open;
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
    if (was == before.end() || was->second != target) lines += std::to_string(fd) + " -> " + target + "\n";
  }
  return lines;
}

void allow_held_listing_folders() { listing_folders_allowed = true; }

void watch_descriptors_of_every_test() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new descriptor_watch);
}

}  // namespace flopgen_test
