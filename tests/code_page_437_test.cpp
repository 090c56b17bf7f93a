/*
 * Checks the conversions between code page 437 bytes, Unicode characters and UTF-8. The upper half
 * of the byte table is compared with iconv, while the lower half and the way back follow rules
 * written out here. Control bytes go one way only: they turn into glyphs, but no character turns
 * back into them. The upper-casing used for names is tested apart, by tables of character pairs,
 * and builds on cp437_to_unicode to tell which character a byte shows.
 */
#include "platform/console/code_page_437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>

namespace flopgen {
namespace {

// The C library's own converter, as an outside judge of the table.
class converter {
 public:
  // Names of character sets differ between iconv implementations, so a second one is tried.
  // Failure is the value -1 and not null, which is why ok() compares with that.
  explicit converter(const char* to) : cd_(iconv_open(to, "IBM437")) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open(to, "CP437");
  }
  ~converter() {
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor a second time.
  converter(const converter&) = delete;
  converter& operator=(const converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::string convert(unsigned char byte) {
    char in_buf[1] = {static_cast<char>(byte)};
    // Room enough for one character in either target: four bytes in UTF-32, at most four in UTF-8.
    char out_buf[8];
    char* in = in_buf;
    char* out = out_buf;
    std::size_t in_left = 1, out_left = sizeof out_buf;
    if (iconv(cd_, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1))
      return "(no conversion)";
    // iconv moves out past what it wrote, so the distance from the start of the buffer is the
    // length of the result.
    return std::string(out_buf, static_cast<std::size_t>(out - out_buf));
  }

 private:
  iconv_t cd_;
};

// The length comes from utf8_encode and not from a terminator, so U+0000 gives a string of one
// zero byte and not an empty one.
std::string encoded(char32_t c) {
  char out[4];
  return std::string(out, utf8_encode(c, out));
}

TEST(CodePage437, UpperHalfAgreesWithIconv) {
  // Naming the byte order keeps iconv from putting a byte order mark in front, so one character is
  // exactly four bytes.
  converter to_utf32("UTF-32LE");
  converter to_utf8("UTF-8");
  ASSERT_TRUE(to_utf32.ok() && to_utf8.ok()) << "iconv knows no code page 437";
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    std::string wide = to_utf32.convert(static_cast<unsigned char>(b));
    // Also stops on a failed conversion, whose "(no conversion)" text is 15 characters long.
    ASSERT_EQ(wide.size(), 4u);
    char32_t expected = 0;
    // Runs from index 3 down to 0, the highest byte first: E9 00 00 00 becomes 0xE9.
    for (std::size_t i = 4; i-- > 0;) expected = expected << 8 | static_cast<unsigned char>(wide[i]);
    EXPECT_EQ(cp437_to_unicode(static_cast<unsigned char>(b)), expected);
    EXPECT_EQ(encoded(cp437_to_unicode(static_cast<unsigned char>(b))),
              to_utf8.convert(static_cast<unsigned char>(b)));
  }
}

TEST(CodePage437, ControlBytesShowGlyphs) {
  EXPECT_EQ(cp437_to_unicode(0x00), U'\0');
  EXPECT_EQ(cp437_to_unicode(0x01), U'\u263A');
  EXPECT_EQ(cp437_to_unicode(0x1B), U'\u2190');
  EXPECT_EQ(cp437_to_unicode(0x7F), U'\u2302');
  // No two bytes may show the same character, or the way back to a byte would be ambiguous.
  std::set<char32_t> seen;
  for (int b = 0; b <= 0xFF; ++b) {
    char32_t c = cp437_to_unicode(static_cast<unsigned char>(b));
    EXPECT_TRUE(seen.insert(c).second) << "byte " << b << " repeats a character";
    bool control = b < 0x20 || b == 0x7F;
    // Byte 0 is left out because it stays U+0000; it falls through to the branch below, which
    // expects the byte's own value.
    if (control && b != 0) {
      EXPECT_GE(c, U'\u00A0') << "byte " << b;
    } else if (b < 0x80) {
      EXPECT_EQ(c, static_cast<char32_t>(b));
    }
  }
}

TEST(CodePage437, InverseCoversPrintableBytesOnly) {
  for (int b = 0; b <= 0xFF; ++b) {
    bool control = b < 0x20 || b == 0x7F;
    // Byte 0x01 shows U+263A, yet that character must give -1 on the way back; so must U+0000,
    // though byte 0 maps to it.
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<unsigned char>(b))),
              control ? -1 : b)
        << "byte " << b;
  }
  for (char32_t c : {U'\t', U'\n', U'\r', U'\u007F', U'\u00C0', U'\u20AC', U'\U0001F600'})
    EXPECT_EQ(unicode_to_cp437(c), -1) << static_cast<unsigned long>(c);
}

// DOS's upper-case table for names, told by the characters each byte shows:
// every byte not named here stays as it is.
TEST(CodePage437, NameUpperCaseTable) {
  const struct {
    char32_t small;
    char32_t capital;
  } changed[] = {
      {U'\u00E7', U'\u00C7'}, {U'\u00FC', U'\u00DC'}, {U'\u00E9', U'\u00C9'}, {U'\u00E4', U'\u00C4'},
      {U'\u00E5', U'\u00C5'}, {U'\u00E6', U'\u00C6'}, {U'\u00F6', U'\u00D6'}, {U'\u00F1', U'\u00D1'},
      {U'\u00E2', U'A'}, {U'\u00E0', U'A'}, {U'\u00E1', U'A'}, {U'\u00EA', U'E'}, {U'\u00EB', U'E'},
      {U'\u00E8', U'E'}, {U'\u00EF', U'I'}, {U'\u00EE', U'I'}, {U'\u00EC', U'I'}, {U'\u00ED', U'I'},
      {U'\u00F4', U'O'}, {U'\u00F2', U'O'}, {U'\u00F3', U'O'}, {U'\u00FB', U'U'}, {U'\u00F9', U'U'},
      {U'\u00FA', U'U'}, {U'\u00FF', U'Y'},
  };
  int changed_count = 0;
  for (int b = 0; b <= 0xFF; ++b) {
    char32_t shown = cp437_to_unicode(static_cast<unsigned char>(b));
    // Plain letters are raised by their offset; the pairs then override this for accented letters,
    // some of which lose their accent because they map to a plain capital.
    char32_t expected = shown >= U'a' && shown <= U'z' ? shown - U'a' + U'A' : shown;
    for (const auto& pair : changed) {
      if (pair.small == shown) expected = pair.capital;
    }
    changed_count += expected != shown;
    EXPECT_EQ(cp437_to_unicode(cp437_name_upper(static_cast<unsigned char>(b))), expected) << "byte " << b;
  }
  // 26 plain letters and the 25 pairs above. A pair whose small letter no byte shows would
  // otherwise go unnoticed, as the loop would never use it.
  EXPECT_EQ(changed_count, 26 + 25);
}

TEST(CodePage437, NameBytesForUnicode) {
  // The byte is an int so that -1 can stand for no byte. The result is already upper case: U+00E9
  // and U+00C9 both give 0x90, and U+00FF gives a plain 'Y'.
  const struct {
    char32_t c;
    int byte;
  } cases[] = {
      {U'a', 'A'}, {U'Z', 'Z'}, {U' ', ' '}, {U'~', '~'},
      {U'\u00E9', 0x90}, {U'\u00C9', 0x90}, {U'\u00FF', 'Y'},
      // Capitals the code page lacks are read as their small letters.
      {U'\u00C0', 'A'}, {U'\u00C1', 'A'}, {U'\u00C2', 'A'}, {U'\u00C8', 'E'}, {U'\u00CA', 'E'},
      {U'\u00CB', 'E'}, {U'\u00CC', 'I'}, {U'\u00CD', 'I'}, {U'\u00CE', 'I'}, {U'\u00CF', 'I'},
      {U'\u00D2', 'O'}, {U'\u00D3', 'O'}, {U'\u00D4', 'O'}, {U'\u00D9', 'U'}, {U'\u00DA', 'U'},
      {U'\u00DB', 'U'}, {U'\u0178', 'Y'},
      // The signs of 0xE0-0xEF are no alphabet; the sharp s has no capital here.
      {U'\u03C3', 0xE5}, {U'\u03A3', 0xE4}, {U'\u03B1', 0xE0}, {U'\u00DF', 0xE1}, {U'\u00B5', 0xE6},
      // None: no byte at all, or only in another case that has none either.
      {U'\u00C3', -1}, {U'\u00E3', -1}, {U'\u00D8', -1}, {U'\u20AC', -1}, {U'\t', -1}, {U'\u007F', -1},
  };
  for (const auto& test : cases)
    EXPECT_EQ(unicode_to_cp437_name(test.c), test.byte) << static_cast<unsigned long>(test.c);
}

TEST(CodePage437, Utf8Encoding) {
  // Pairs of neighbours mark where the length grows: U+007F takes one byte and U+0080 two, U+07FF
  // two and U+0800 three; U+10000 is the first of four and U+10FFFF the last code point there is.
  // In between, U+00E9 splits into 11 and 101001, giving C3 A9.
  const struct {
    char32_t c;
    std::string bytes;
  } cases[] = {
      {U'\0', std::string(1, '\0')},
      {U'A', "A"},
      {U'\u007F', "\x7F"},
      {U'\u0080', "\xC2\x80"},
      {U'\u00E9', "\xC3\xA9"},
      {U'\u07FF', "\xDF\xBF"},
      {U'\u0800', "\xE0\xA0\x80"},
      {U'\u2190', "\xE2\x86\x90"},
      {U'\uFFFD', "\xEF\xBF\xBD"},
      {U'\U00010000', "\xF0\x90\x80\x80"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& test : cases)
    EXPECT_EQ(encoded(test.c), test.bytes) << static_cast<unsigned long>(test.c);
}

}  // namespace
}  // namespace flopgen
