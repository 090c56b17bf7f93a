/*
 * Matches names against DOS wildcards by recursion: each step settles one pattern character, and a
 * star tries every tail of the name, the empty one included, until the rest of the pattern fits.
 */
#include "platform/dos/name_pattern.h"

#include <cstring>

namespace flopgen {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool wildcard_match(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') {
    for (const char* rest = name;; ++rest) {
      if (wildcard_match(pattern + 1, rest)) return true;
      if (*rest == '\0') return false;
    }
  }
  if (*name == '\0') return false;
  if (*pattern != '?' && ascii_upper(*pattern) != ascii_upper(*name)) return false;
  return wildcard_match(pattern + 1, name + 1);
}

}  // namespace

bool same_name_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  }
  // The loop ends with the shorter name, so these are equal only if both ended together.
  return *a == *b;
}

bool name_matches(const char* pattern, const char* name) {
  return std::strcmp(pattern, "*.*") == 0 || wildcard_match(pattern, name);
}

}  // namespace flopgen
