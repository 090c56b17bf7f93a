// Code page 437, the character set of the catalogue and of DOS keys.
#pragma once

#include <cstddef>

namespace flopgen {

// The Unicode character code page 437 shows for byte b; the control bytes
// 0x01-0x1F and 0x7F give their screen glyphs (0x1B is a left arrow).
char32_t cp437_to_unicode(unsigned char b);

// The byte for a Unicode character, or -1 when code page 437 has none.
// Printable ASCII and the bytes 0x80-0xFF only; controls are never produced.
int unicode_to_cp437(char32_t c);

// Writes c as UTF-8 into out (room for 4), returns the byte count.
std::size_t utf8_encode(char32_t c, char* out);

}  // namespace flopgen
