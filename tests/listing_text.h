// Every entry a DOS listing gives, as "NAME:attributes " in listing order.
#pragma once

#include <cstdio>
#include <string>

#include "platform/dos/dos.h"

namespace flopgen_test {

inline std::string listing_text(const std::string& pattern, unsigned mask) {
  flopgen::find_t entry;
  std::string names;
  for (unsigned r = flopgen::_dos_findfirst(pattern.c_str(), mask, &entry); r == 0; r = flopgen::_dos_findnext(&entry)) {
    char attributes[8];
    std::snprintf(attributes, sizeof attributes, ":%02X ", entry.attrib);
    names += entry.name + std::string(attributes);
  }
  return names;
}

}  // namespace flopgen_test
