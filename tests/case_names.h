// A table case's description as its test's name: letters and digits kept,
// everything else '_', as GoogleTest takes names.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace flopgen_test {

inline std::string case_name(const char* what) {
  std::string name;
  for (const char* at = what; *at != '\0'; ++at) {
    bool word = (*at >= 'a' && *at <= 'z') || (*at >= 'A' && *at <= 'Z') || (*at >= '0' && *at <= '9');
    name += word ? *at : '_';
  }
  return name;
}

// For INSTANTIATE_TEST_SUITE_P over cases that carry a `what`.
template <class Case>
std::string name_of_case(const ::testing::TestParamInfo<Case>& test) {
  return case_name(test.param.what);
}

}  // namespace flopgen_test
