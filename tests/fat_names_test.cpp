// How host names become FAT names: the 8.3 form, case flags, long names
// and the aliases beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/fat/fat_names.h"
#include "platform/dos/name_pattern.h"

namespace flopgen_test {

namespace {

struct name_case {
  const char* host_name;
  int form;
  const char* short_name;  // 11 bytes as stored: the name or the alias basis
  unsigned case_flags;
  bool needs_tail;
  const char* first_alias;  // with ~1, when a tail is due
};

std::string stored(const std::uint8_t* bytes) { return std::string(reinterpret_cast<const char*>(bytes), 11); }

class fat_name_plans : public ::testing::TestWithParam<name_case> {};

TEST_P(fat_name_plans, GiveTheShortFormAndWhetherALongNameIsDue) {
  const name_case& c = GetParam();
  flopgen::fat_name_plan plan = flopgen::fat_plan_name(c.host_name);
  ASSERT_EQ(plan.form, c.form);
  if (c.form == flopgen::fat_name_invalid) return;
  EXPECT_EQ(stored(plan.short_name), c.short_name);
  EXPECT_EQ(plan.case_flags, c.case_flags);
  EXPECT_EQ(plan.alias_needs_tail, c.needs_tail);
  if (c.needs_tail) {
    std::uint8_t alias[11];
    flopgen::fat_alias_with_tail(plan.short_name, 1, alias);
    EXPECT_EQ(stored(alias), c.first_alias);
  }
}

using flopgen::fat_name_invalid;
using flopgen::fat_name_long;
using flopgen::fat_name_short;
using flopgen::fat_name_short_cased;

INSTANTIATE_TEST_SUITE_P(
    table, fat_name_plans,
    ::testing::Values(
        name_case{"README.TXT", fat_name_short, "README  TXT", 0, false, ""},
        name_case{"EMPTY", fat_name_short, "EMPTY      ", 0, false, ""},
        name_case{"12345678.123", fat_name_short, "12345678123", 0, false, ""},
        name_case{"readme.txt", fat_name_short_cased, "README  TXT", 0x18, false, ""},
        name_case{"README.txt", fat_name_short_cased, "README  TXT", 0x10, false, ""},
        name_case{"readme.TXT", fat_name_short_cased, "README  TXT", 0x08, false, ""},
        name_case{"Makefile", fat_name_long, "MAKEFILE   ", 0, false, ""},
        name_case{"ReadMe.Txt", fat_name_long, "README  TXT", 0, false, ""},
        name_case{"longfilename.txt", fat_name_long, "LONGFILETXT", 0, true, "LONGFI~1TXT"},
        name_case{"file.tar.gz", fat_name_long, "FILETAR GZ ", 0, true, "FILETA~1GZ "},
        name_case{"a+b.txt", fat_name_long, "A_B     TXT", 0, true, "A_B~1   TXT"},
        name_case{"my file.txt", fat_name_long, "MYFILE  TXT", 0, true, "MYFILE~1TXT"},
        name_case{".profile", fat_name_long, "PROFILE    ", 0, true, "PROFIL~1   "},
        name_case{"na\xc3\xafve.txt", fat_name_long, "NAIVE   TXT", 0, true, "NAIVE~1 TXT"},
        name_case{"123456789", fat_name_long, "12345678   ", 0, true, "123456~1   "},
        name_case{"a.html", fat_name_long, "A       HTM", 0, true, "A~1     HTM"},
        // DOS drops trailing dots and spaces; what is left is the name.
        name_case{"trail.", fat_name_short_cased, "TRAIL      ", 0x08, false, ""},
        name_case{"sp ", fat_name_short_cased, "SP         ", 0x08, false, ""},
        name_case{"Two Words . .", fat_name_long, "TWOWORDS   ", 0, true, "TWOWOR~1   "},
        // A byte that is not UTF-8 is "%XX" in the long name, '_' and XX in the alias.
        name_case{"\xe9.txt", fat_name_long, "_E9     TXT", 0, true, "_E9~1   TXT"},
        name_case{"ab\xff", fat_name_long, "AB_FF      ", 0, true, "AB_FF~1    "},
        name_case{"...", fat_name_invalid, "", 0, false, ""},
        name_case{" .", fat_name_invalid, "", 0, false, ""},
        name_case{"a:b", fat_name_invalid, "", 0, false, ""},
        name_case{"what?", fat_name_invalid, "", 0, false, ""},
        name_case{"tab\there", fat_name_invalid, "", 0, false, ""},
        name_case{"", fat_name_invalid, "", 0, false, ""},
        name_case{"..", fat_name_invalid, "", 0, false, ""}));

TEST(fat_names, LongNameHoldsTheHostNameInUtf16) {
  flopgen::fat_name_plan plan = flopgen::fat_plan_name("na\xc3\xafve \xf0\x9f\x98\x80.txt");
  ASSERT_EQ(plan.form, flopgen::fat_name_long);
  const std::u16string expected = u"na\u00efve \U0001F600.txt";
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(plan.long_name), static_cast<std::size_t>(plan.long_length)), expected);
  char back[flopgen::fat_long_name_units * 3 + 1];
  flopgen::fat_utf16_to_utf8(plan.long_name, plan.long_length, back);
  EXPECT_STREQ(back, "na\xc3\xafve \xf0\x9f\x98\x80.txt");
}

// Each byte outside valid UTF-8 (a stray byte, a cut sequence, an overlong
// form, a surrogate) is kept apart from every real character as "%XX", and
// the lookup form of a host name is what the long name stores.
TEST(fat_names, BytesThatAreNotUtf8BecomeHexInTheLongName) {
  struct converted {
    const char* host_name;
    const char* long_name;
    bool exact;  // the entry made is this host name's own, not one it comes to
  };
  const converted cases[] = {
      {"\xe9.txt", "%E9.txt", true},
      {"caf\xc3", "caf%C3", true},
      {"\xc3\xa9\xe9", "\xc3\xa9%E9", true},
      {"\xe0\x9f\xbf", "%E0%9F%BF", true},          // U+07FF in three bytes
      {"\xed\xa0\x80.x", "%ED%A0%80.x", true},      // a surrogate
      {"\xf4\x90\x80\x80", "%F4%90%80%80", true},  // past U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", true},
      {"end\xe9. ", "end%E9", false},
  };
  for (const converted& c : cases) {
    SCOPED_TRACE(c.host_name);
    flopgen::fat_name_plan plan = flopgen::fat_plan_name(c.host_name);
    ASSERT_EQ(plan.form, flopgen::fat_name_long);
    char stored_name[flopgen::fat_long_name_units * 3 + 1];
    flopgen::fat_utf16_to_utf8(plan.long_name, plan.long_length, stored_name);
    EXPECT_STREQ(stored_name, c.long_name);
    char looked_up[flopgen::fat_long_name_units * 3 + 1];
    flopgen::fat_long_form(c.host_name, looked_up, sizeof looked_up);
    EXPECT_STREQ(looked_up, c.long_name);
    EXPECT_EQ(flopgen::fat_is_exact_name(c.host_name, stored_name, "X~1", 0), c.exact);
  }
  // Three units a byte: 85 such bytes fill a long name, 86 do not fit.
  EXPECT_EQ(flopgen::fat_plan_name(std::string(85, '\xe9').c_str()).form, flopgen::fat_name_long);
  EXPECT_EQ(flopgen::fat_plan_name(std::string(86, '\xe9').c_str()).form, flopgen::fat_name_invalid);
}

TEST(fat_names, LongNameLimitIs255Units) {
  EXPECT_EQ(flopgen::fat_plan_name(std::string(255, 'a').c_str()).form, flopgen::fat_name_long);
  EXPECT_EQ(flopgen::fat_plan_name(std::string(256, 'a').c_str()).form, flopgen::fat_name_invalid);
}

TEST(fat_names, TailsGrowIntoTheBasis) {
  std::uint8_t basis[11];
  std::memcpy(basis, "LONGFILETXT", 11);
  std::uint8_t alias[11];
  flopgen::fat_alias_with_tail(basis, 9, alias);
  EXPECT_EQ(stored(alias), "LONGFI~9TXT");
  flopgen::fat_alias_with_tail(basis, 10, alias);
  EXPECT_EQ(stored(alias), "LONGF~10TXT");
  flopgen::fat_alias_with_tail(basis, 123456, alias);
  EXPECT_EQ(stored(alias), "L~123456TXT");
}

TEST(fat_names, ChecksumMatchesTheLongNameRule) {
  // Worked by hand from s = ((s & 1) << 7) + (s >> 1) + c over "A       TXT".
  std::uint8_t name[11];
  std::memcpy(name, "A       TXT", 11);
  unsigned s = 0;
  for (std::uint8_t c : name) s = (((s & 1) << 7) + (s >> 1) + c) & 0xFF;
  EXPECT_EQ(flopgen::fat_long_name_checksum(name), s);
  EXPECT_NE(s, 0u);
}

TEST(fat_names, SameNameIgnoresOnlyAsciiCase) {
  EXPECT_TRUE(flopgen::same_name_ignoring_case("ReadMe.Txt", "README.TXT"));
  EXPECT_FALSE(flopgen::same_name_ignoring_case("README.TX", "README.TXT"));
  EXPECT_FALSE(flopgen::same_name_ignoring_case("\xc3\xa9", "\xc3\x89"));
}

}  // namespace

}  // namespace flopgen_test
