// Environment settings a test makes and takes back: the test binary runs as
// one process too, so a setting left behind would reach every later test.
// The run reads its configuration once, at start-up; each change here is a
// new start-up's reading for what the test calls next.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/services/run_state.h"

namespace flopgen_test {

class scoped_environment {
 public:
  scoped_environment() = default;
  scoped_environment(const scoped_environment&) = delete;
  scoped_environment& operator=(const scoped_environment&) = delete;
  ~scoped_environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
      // The zone is read once, so a zone put back must be read again.
      if (it->first == "TZ") ::tzset();
    }
    read_again();
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    read_again();
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    read_again();
  }

 private:
  static void read_again() { flopgen::the_run().configuration = flopgen::run_configuration_from_environment(); }

  // Only the value from before the first change is the one to put back.
  void remember(const std::string& name) {
    for (const auto& entry : saved_)
      if (entry.first == name) return;
    const char* before = std::getenv(name.c_str());
    saved_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace flopgen_test
