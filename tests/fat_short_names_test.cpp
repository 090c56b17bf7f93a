// Short names in code page 437, held against the ones mtools forms with that
// code page: the same names written by each, their 8.3 bytes, case flags and
// long names read from the root; and a diskette mtools wrote, listed and
// emptied through the DOS services.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/fat/fat_names.h"
#include "tests/dos_open_flags.h"
#include "tests/fat_tools.h"
#include "tests/image_on_drive_a.h"
#include "tests/program_run.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

struct root_name {
  std::string short_bytes;  // the 11 bytes as stored
  unsigned case_flags;
  std::string long_name;    // UTF-8, "" when none
};

unsigned word_at(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

// The root's names in slot order, labels and deleted slots left out; the
// long-name pieces before a short entry are its long name.
std::vector<root_name> root_names(const std::string& image) {
  std::string bytes = read_file(image);
  std::vector<root_name> names;
  if (bytes.size() < 512) return names;
  std::size_t sector = word_at(bytes, 0x0B);
  std::size_t root = (word_at(bytes, 0x0E) + static_cast<unsigned char>(bytes[0x10]) * word_at(bytes, 0x16)) * sector;
  std::vector<std::uint16_t> units;
  for (std::size_t slot = 0; slot < word_at(bytes, 0x11) && root + slot * 32 + 32 <= bytes.size(); ++slot) {
    std::size_t at = root + slot * 32;
    auto first = static_cast<unsigned char>(bytes[at]);
    if (first == 0x00) break;
    if (first == 0xE5) {
      units.clear();
      continue;
    }
    if (bytes[at + 11] == 0x0F) {
      // Pieces come highest first: each goes before the ones read so far.
      std::vector<std::uint16_t> piece;
      for (std::size_t offset : {1u, 3u, 5u, 7u, 9u, 14u, 16u, 18u, 20u, 22u, 24u, 28u, 30u}) {
        std::uint16_t unit = static_cast<std::uint16_t>(word_at(bytes, at + offset));
        if (unit == 0x0000 || unit == 0xFFFF) break;
        piece.push_back(unit);
      }
      units.insert(units.begin(), piece.begin(), piece.end());
      continue;
    }
    if ((bytes[at + 11] & 0x08) == 0) {
      char long_name[flopgen::fat_long_name_units * 3 + 1];
      flopgen::fat_utf16_to_utf8(units.data(), static_cast<int>(units.size()), long_name);
      names.push_back({bytes.substr(at, 11), static_cast<unsigned char>(bytes[at + 12]), long_name});
    }
    units.clear();
  }
  return names;
}

tool_options in_code_page_437() {
  tool_options options;
  options.code_page_437 = true;
  return options;
}

// Each file holds its own name, so a reader that finds it shows which.
::testing::AssertionResult mtools_writes(const std::string& image, const std::vector<std::string>& names) {
  scratch_folder source;
  for (const std::string& name : names) {
    std::string host = source / "data";
    write_file(host, name);
    tool_run run = run_tool({"mcopy", "-i", image, host, "::" + name}, in_code_page_437());
    if (run.status != 0) return ::testing::AssertionFailure() << "mcopy " << name << ": " << run.out << run.err;
  }
  return ::testing::AssertionSuccess();
}

std::string mtools_reads(const std::string& image, const std::string& name) {
  tool_run run = run_tool({"mtype", "-i", image, "::" + name}, in_code_page_437());
  return run.status == 0 ? run.out : "<mtype: " + run.err + ">";
}

struct formed {
  const char* host_name;
  const char* short_bytes;  // flopgen's 11 bytes
  unsigned case_flags;
  bool long_name;           // the host name kept as a long name
  const char* by_mtools;    // mtools's 11 bytes where they differ, else null
};

struct short_name_case {
  const char* what;
  std::vector<formed> names;  // written in this order on one diskette
};

void PrintTo(const short_name_case& c, std::ostream* out) { *out << c.what; }

std::string printable(const std::string& bytes) {
  std::string shown;
  for (char byte : bytes) {
    auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      const char digits[] = "0123456789ABCDEF";
      shown += std::string("\\x") + digits[c >> 4] + digits[c & 0xF];
    }
  }
  return shown;
}

class short_names_against_mtools : public image_on_drive_a, public ::testing::WithParamInterface<short_name_case> {};

TEST_P(short_names_against_mtools, AreTheBytesMtoolsFormsInCodePage437) {
  const short_name_case& c = GetParam();
  std::vector<std::string> names;
  for (const formed& f : c.names) names.push_back(f.host_name);
  for (const std::string& name : names) ASSERT_TRUE(dos_write_whole("A:\\" + name, name)) << name;
  ASSERT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  std::string by_mtools = scratch / "MTOOLS.IMG";
  ASSERT_TRUE(make_formatted_image(by_mtools, 1440));
  ASSERT_TRUE(mtools_writes(by_mtools, names));

  std::vector<root_name> ours = root_names(image);
  std::vector<root_name> theirs = root_names(by_mtools);
  ASSERT_EQ(ours.size(), c.names.size());
  ASSERT_EQ(theirs.size(), c.names.size());
  for (std::size_t i = 0; i < c.names.size(); ++i) {
    const formed& f = c.names[i];
    SCOPED_TRACE(f.host_name);
    EXPECT_EQ(printable(ours[i].short_bytes), printable(f.short_bytes));
    EXPECT_EQ(ours[i].case_flags, f.case_flags);
    EXPECT_EQ(ours[i].long_name, f.long_name ? f.host_name : "");
    // mtools keeps the same long name wherever flopgen needs none or it does too.
    std::string mtools_short = f.by_mtools != nullptr ? f.by_mtools : f.short_bytes;
    EXPECT_EQ(printable(theirs[i].short_bytes), printable(mtools_short));
    if (f.by_mtools == nullptr) {
      EXPECT_EQ(theirs[i].case_flags, f.case_flags);
      EXPECT_EQ(theirs[i].long_name, ours[i].long_name);
      // Each finds the other's file by the host name.
      EXPECT_EQ(dos_read_whole("A:\\" + std::string(f.host_name)), f.host_name);
    }
    EXPECT_EQ(mtools_reads(image, f.host_name), f.host_name);
  }
  ASSERT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_TRUE(expect_image_sound(by_mtools));
  // mtools's image, read by flopgen: the names both form alike are found.
  environment.set("FLOPGEN_DRIVE_A", by_mtools);
  for (const formed& f : c.names) {
    if (f.by_mtools == nullptr) {
      EXPECT_EQ(dos_read_whole("A:\\" + std::string(f.host_name)), f.host_name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    table, short_names_against_mtools,
    ::testing::Values(
        // Letters code page 437 has stay, upper-cased; a name 8.3 but for case needs no tail.
        short_name_case{"e_acute_mixed_case", {{"\xc3\x89l\xc3\xa9ments.txt", "\x90L\x90MENTSTXT", 0, true, nullptr}}},
        short_name_case{"e_acute_upper", {{"\xc3\x89L\xc3\x89MENTS.TXT", "\x90L\x90MENTSTXT", 0, false, nullptr}}},
        short_name_case{"o_umlaut_and_sharp_s", {{"Gr\xc3\xb6\xc3\x9f" "e.txt", "GR\x99\xe1" "E   TXT", 0, true, nullptr}}},
        short_name_case{"small_letters_take_case_flags",
                        {{"gr\xc3\xb6\xc3\x9f" "e.txt", "GR\x99\xe1" "E   TXT", 0x18, false, nullptr},
                         {"\xc3\xbc" "ber.txt", "\x9a" "BER    TXT", 0x18, false, nullptr},
                         {"\xc3\xb1.TXT", "\xa5       TXT", 0x08, false, nullptr}}},
        // 8.3 but for one accented small letter among capitals.
        short_name_case{"one_small_accent", {{"CAF\xc3\xa9.TXT", "CAF\x90    TXT", 0, true, nullptr}}},
        // Two long names of one basis: ~1, ~2.
        short_name_case{"tails_for_one_basis",
                        {{"\xc3\x89l\xc3\xa9ments de base.txt", "\x90L\x90MEN~1TXT", 0, true, nullptr},
                         {"\xc3\x89l\xc3\xa9ments avanc\xc3\xa9s.txt", "\x90L\x90MEN~2TXT", 0, true, nullptr}}},
        // DOS's table turns \xc3\xba into U, which no case flag gives back: a long name and a
        // tail, where mtools takes the basis as it is.
        short_name_case{"n_tilde_and_u_acute", {{"\xc3\x91" "and\xc3\xba.txt", "\xa5" "ANDU~1 TXT", 0, true, "\xa5" "ANDU   TXT"}}},
        short_name_case{"a_circumflex", {{"\xc3\xa2ge.txt", "AGE~1   TXT", 0, true, "AGE     TXT"}}},
        // Letters code page 437 lacks are '_'; mtools spells them out in ASCII.
        short_name_case{"l_stroke", {{"\xc5\x81\xc3\xb3" "d\xc5\xba.txt", "_OD_~1  TXT", 0, true, "LODZ    TXT"}}},
        short_name_case{"o_double_acute", {{"\xc5\x91.txt", "_~1     TXT", 0, true, "O       TXT"}}},
        short_name_case{"cjk", {{"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "___~1   TXT", 0, true, "___     TXT"},
                                {"\xe6\x97\xa5\xe6\x9c\xac\xe4\xba\xba.txt", "___~2   TXT", 0, true, "___~1   TXT"}}},
        // \xcf\x83 is byte 0xE5, stored as 0x05 at the start; DOS's table has no capital
        // for it, where mtools takes \xce\xa3.
        short_name_case{"sigma_first", {{"\xcf\x83.txt", "\x05       TXT", 0x10, false, "\xe4       TXT"}}}),
    [](const ::testing::TestParamInfo<short_name_case>& test) { return std::string(test.param.what); });

class diskette_from_mtools : public image_on_drive_a {};

// The wipe lists what is there by 8.3 names in code page 437 and removes
// each by the name listed.
TEST_F(diskette_from_mtools, IsListedByItsCodePage437NamesAndEmptied) {
  ASSERT_TRUE(make_formatted_image(image, 1440));
  const std::vector<std::string> names = {"\xc3\x89l\xc3\xa9ments.txt", "\xc3\xa9lan.txt", "\xc3\x91" "AND\xc3\x9a.TXT",
                                          "Gr\xc3\xb6\xc3\x9f" "e mit langem Namen.txt"};
  ASSERT_TRUE(mtools_writes(image, names));
  // mtools makes \xcf\x83 its capital; flopgen's own entry starts with 0x05.
  ASSERT_TRUE(dos_write_whole("A:\\\xcf\x83.txt", "sigma"));
  ASSERT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  std::vector<std::string> expected;
  for (const root_name& stored : root_names(image)) {
    char text[13];
    flopgen::fat_short_name_text(reinterpret_cast<const std::uint8_t*>(stored.short_bytes.data()), text);
    expected.push_back(text);
  }
  ASSERT_EQ(expected.size(), names.size() + 1);
  EXPECT_EQ(printable(expected[0]), "\\x90L\\x90MENTS.TXT");
  EXPECT_EQ(printable(expected[4]), "\\xE5.TXT");

  std::vector<std::string> listed;
  flopgen::find_t entry;
  for (unsigned r = flopgen::_dos_findfirst("A:\\*.*", 0, &entry); r == 0; r = flopgen::_dos_findnext(&entry)) {
    listed.push_back(entry.name);
  }
  EXPECT_EQ(listed, expected);
  for (const std::string& name : listed) EXPECT_EQ(flopgen::remove(("A:\\" + name).c_str()), 0) << printable(name);
  ASSERT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  EXPECT_TRUE(root_names(image).empty());
  EXPECT_TRUE(expect_image_sound(image));
}

}  // namespace

}  // namespace flopgen_test
