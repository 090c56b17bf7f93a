/*
 * Takes a snapshot of the process's environment when a test starts and compares it when the test
 * ends, failing the test with a list of the settings that differ.
 */
#include "tests/environment_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

namespace flopgen_test {

namespace {

std::set<std::string> environment_now() {
  std::set<std::string> settings;
  for (char** setting = environ; *setting != nullptr; ++setting) settings.insert(*setting);
  return settings;
}

// "+NAME=VALUE" for each setting that came, "-NAME=VALUE" for each that went.
std::string changes(const std::set<std::string>& before, const std::set<std::string>& after) {
  // A setting given a new value shows up twice: X=1 turned into X=2 gives "+X=2" and "-X=1".
  std::string lines;
  for (const std::string& setting : after) {
    if (before.count(setting) == 0) lines += "+" + setting + "\n";
  }
  for (const std::string& setting : before) {
    if (after.count(setting) == 0) lines += "-" + setting + "\n";
  }
  return lines;
}

class environment_watch : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { before_ = environment_now(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    // The fixture is already destroyed here, so settings its members take back do not count.
    EXPECT_EQ(changes(before_, environment_now()), "") << "the test left the environment changed";
  }

  std::set<std::string> before_;
};

}  // namespace

// The listener list takes ownership of the new object.
void watch_environment_of_every_test() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new environment_watch);
}

}  // namespace flopgen_test
