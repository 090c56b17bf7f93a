// Catches what the program's streams write while a piece of it runs in the
// test process.
#pragma once

#include <functional>
#include <string>

namespace flopgen_test {

struct captured_output {
  std::string out;
  std::string err;
};

captured_output capture_output(const std::function<void()>& action);
// Both streams into one, to show their order as on one console.
std::string capture_merged_output(const std::function<void()>& action);

}  // namespace flopgen_test
