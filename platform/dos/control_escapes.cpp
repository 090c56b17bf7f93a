#include "platform/dos/control_escapes.h"

namespace flopgen {

namespace {

// Bytes of the valid UTF-8 character at at (0 when none starts there) and
// its value; overlong forms, surrogates and values past U+10FFFF are none.
int utf8_character(const unsigned char* at, unsigned long* value) {
  unsigned char first = at[0];
  int extra = (first & 0xE0) == 0xC0 ? 1 : (first & 0xF0) == 0xE0 ? 2 : (first & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return 0;
  unsigned long c = first & (0x3Fu >> extra);
  for (int i = 1; i <= extra; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (at[i] & 0x3Fu);
  }
  constexpr unsigned long least[] = {0, 0x80, 0x800, 0x10000};
  if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *value = c;
  return extra + 1;
}

void put_escaped(unsigned char byte, std::string* out) {
  const char digits[] = "0123456789abcdef";
  *out += "\\x";
  *out += digits[byte >> 4];
  *out += digits[byte & 0x0F];
}

bool is_c1(unsigned long c) { return c >= 0x80 && c <= 0x9F; }

}  // namespace

std::string escape_controls(const char* text) {
  std::string out;
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at != 0;) {
    if (*at < 0x80) {
      if (*at < 0x20 || *at == 0x7F) {
        put_escaped(*at, &out);
      } else {
        out += static_cast<char>(*at);
      }
      ++at;
      continue;
    }
    unsigned long c = 0;
    int length = utf8_character(at, &c);
    // A byte that is no UTF-8 stays readable to a Latin-1 terminal, where
    // only 0x80-0x9F control it.
    if (length == 0) {
      if (is_c1(*at)) {
        put_escaped(*at, &out);
      } else {
        out += static_cast<char>(*at);
      }
      ++at;
      continue;
    }
    for (int i = 0; i < length; ++i) {
      if (is_c1(c)) {
        put_escaped(at[i], &out);
      } else {
        out += static_cast<char>(at[i]);
      }
    }
    at += length;
  }
  return out;
}

}  // namespace flopgen
