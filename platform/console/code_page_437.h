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

// The byte DOS keeps in a name for byte b, by its upper-case table for
// names: a-z and the accented letters with a capital in the code page take
// it, the other accented letters their plain capital; the rest stay.
unsigned char cp437_name_upper(unsigned char b);

// The small letter that table turns into the capital b and that a name's
// case flags bring back (0x82 for 0x90, 'a' for 'A'), or -1 when none.
int cp437_name_lower(unsigned char b);

// The upper-case byte a name holds for a Unicode character, or -1. A
// capital the code page lacks (U+00C0 and the like) is read as its small
// letter, so both cases come to the same byte.
int unicode_to_cp437_name(char32_t c);

// Writes c as UTF-8 into out (room for 4), returns the byte count.
std::size_t utf8_encode(char32_t c, char* out);

}  // namespace flopgen
