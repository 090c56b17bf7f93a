// Fails the test that leaves a descriptor open behind it: the test binary
// runs as one process too, where a leak would reach every later test and
// the descriptor numbers they see.
#pragma once

#include <map>
#include <string>

namespace flopgen_test {

// This process's open descriptors and what each names, the listing's own aside.
std::map<int, std::string> open_descriptors();

// Lines naming each descriptor of after that before lacks or named otherwise;
// "" when there is none.
std::string descriptors_opened(const std::map<int, std::string>& before, const std::map<int, std::string>& after);

// Installs the check around every test that starts from now on.
void watch_descriptors_of_every_test();

}  // namespace flopgen_test
