/*
 * Holds the four languages' message tables to a common shape: which bytes and conversions a text
 * may have, where line ends and leading blanks stand, and which texts languages share. The tables
 * are reached through the rows of languages, by a loop or by a lang value as index. Small helpers
 * reduce a message to what a test compares: its bytes, its lines, its leading blanks or its
 * conversion letters. English serves as the yardstick for conversions and for the language menu,
 * so a change to an English text can fail the test for another language.
 */
#include "dialogue/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace flopgen {
namespace {

// These values index languages, so they must stay in the order of its rows; languages[deu] is the
// third row.
enum lang { eng, fra, deu, esp };

struct language {
  const char* name;
  const char* const* msgs;
  const char* keys;
  const char* expected_keys;
  const char* folder;
  int usage_indent;        // leading spaces of message 3
  const char* usage_head;  // message 1 up to the program name
  bool notice_ends_line;   // messages 7 and 8 end, not start, with a line end
};

const language languages[] = {
    {"eng", eng_msgs, eng_keys, "YNEFDS", "\\DISKS\\ENG\\", 17,
     "\n\nUsage:  FLOPGEN", false},
    {"fra", fra_msgs, fra_keys, "ONEFDS", "\\DISKS\\FRA\\", 19,
     "\n\nUsage : FLOPGEN", true},
    {"deu", deu_msgs, deu_keys, "JNEFDS", "\\DISKS\\DEU\\", 20,
     "\n\nVerwendung:  FLOPGEN", true},
    {"esp", esp_msgs, esp_keys, "SNEFDS", "\\DISKS\\ESP\\", 18,
     "\n\nUso:  FLOPGEN", false},
};

std::string text(const language& l, int n) { return l.msgs[n]; }
// Unsigned, so that an accented byte such as 0x81 compares as 129; as a signed char it would be
// negative and fail the b >= 0x20 check.
std::vector<unsigned char> bytes(const language& l, int n) {
  return std::vector<unsigned char>(l.msgs[n], l.msgs[n] + std::strlen(l.msgs[n]));
}

// A string that is empty or all blanks gives -1, as npos narrows to int, and so matches no
// expected indent.
int leading_spaces(const std::string& s) {
  return static_cast<int>(s.find_first_not_of(' '));
}

// The conversion letters in order; '?' for a '%' not followed by d, s or c.
std::string conversions(const std::string& s) {
  std::string found;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    char c = i + 1 < s.size() ? s[i + 1] : '\0';
    found += (c == 'd' || c == 's' || c == 'c') ? c : '?';
    // Steps over the character just judged, so "%%" gives one '?' and not two. A width is not
    // understood either: "%5d" gives '?', since the 5 follows the '%'.
    ++i;
  }
  return found;
}

// Splits at line ends and keeps the rest after the last one, even when empty: four line ends give
// five pieces, and a leading line end gives an empty first piece.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = s.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(s.substr(start, end - start));
  out.push_back(s.substr(start));
  return out;
}

TEST(Catalogue, TextsHoldOnlyLineEndsAndKnownConversions) {
  for (const language& l : languages) {
    for (int n = 0; n < message_count; ++n) {
      // Must come before the text is read, as building a string from a null pointer is undefined;
      // the ASSERT leaves the test at once.
      ASSERT_NE(l.msgs[n], nullptr) << l.name << " " << n;
      SCOPED_TRACE(std::string(l.name) + " message " + std::to_string(n));
      for (unsigned char b : bytes(l, n))
        EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << "byte " << int(b);
      EXPECT_EQ(conversions(text(l, n)).find('?'), std::string::npos);
    }
  }
}

TEST(Catalogue, ConversionsMatchTheArgumentsOfEachMessage) {
  // nullptr: printed by no operation, so only the agreement with English holds.
  const char* const printed_with[message_count] = {
      "",  "",    "",      "",      "s",  // 0-4
      "dd", "ds", "s",     "d",     nullptr,
      "d", "s",   nullptr, nullptr, "s",  // 10-14
      "",  "s",   "",      "s",     "",
      "s", "",    "d",     "",      ""};  // 20-24
  for (const language& l : languages) {
    for (int n = 0; n < message_count; ++n) {
      SCOPED_TRACE(std::string(l.name) + " message " + std::to_string(n));
      EXPECT_EQ(conversions(text(l, n)), conversions(eng_msgs[n]));
      // Only nullptr skips the check. An empty string is not null and demands that the message has
      // no conversion at all.
      if (printed_with[n]) {
        EXPECT_EQ(conversions(text(l, n)), printed_with[n]);
      }
    }
  }
  // Message 12 has nullptr above, so its order is fixed here for English; the comparison with
  // English in the loop carries it to the other languages.
  EXPECT_EQ(conversions(eng_msgs[12]), "cs");
}

TEST(Catalogue, PerLanguageLayout) {
  for (const language& l : languages) {
    SCOPED_TRACE(l.name);
    // Takes key_count characters without looking for a terminator, so the comparison also fails if
    // key_count is not six.
    EXPECT_EQ(std::string(l.keys, key_count), l.expected_keys);
    EXPECT_EQ(text(l, 24), l.folder);

    std::string question = text(l, 0);
    EXPECT_TRUE(question.ends_with(": ") && !question.ends_with(" : ")) << question;

    EXPECT_TRUE(text(l, 1).starts_with(l.usage_head)) << text(l, 1);
    EXPECT_EQ(leading_spaces(text(l, 2)), 8);
    EXPECT_EQ(leading_spaces(text(l, 3)), l.usage_indent);

    // Together the two checks demand a line end at exactly one end of the text: at the front for
    // English and Spanish, at the back for French and German.
    for (int n : {7, 8}) {
      EXPECT_EQ(text(l, n).starts_with('\n'), !l.notice_ends_line) << n;
      EXPECT_EQ(text(l, n).ends_with('\n'), l.notice_ends_line) << n;
    }
    for (int n : {11, 14, 15, 16, 17, 18, 19, 20, 22}) {
      EXPECT_TRUE(text(l, n).starts_with('\n')) << n;
      EXPECT_FALSE(text(l, n).ends_with('\n')) << n;
    }
  }
}

TEST(Catalogue, TextsQuotedAsSeenOnScreen) {
  EXPECT_STREQ(esp_msgs[1], "\n\nUso:  FLOPGEN <drive>\n");
  EXPECT_STREQ(eng_msgs[23], "\n\nWARNING: Disk labeling not available, it is not required.\n");
  EXPECT_TRUE(std::string(esp_msgs[9]).ends_with(" \n"));
}

TEST(Catalogue, WarningCopiesBehindTildes) {
  EXPECT_EQ(text(languages[fra], 23), "~~~" + text(languages[eng], 23));
  EXPECT_EQ(text(languages[deu], 23), "~~~" + text(languages[eng], 23));
  EXPECT_NE(text(languages[esp], 23), text(languages[eng], 23));
  EXPECT_FALSE(text(languages[esp], 23).starts_with("~~~"));
}

TEST(Catalogue, LanguageMenuIsSharedAndAligned) {
  const std::string menu = eng_msgs[21];
  for (const language& l : languages) EXPECT_EQ(text(l, 21), menu) << l.name;

  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.back(), '?');
  std::vector<std::string> rows = lines(menu);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "");
  // The split literal ends the hex escape: without it, the 'a' of "ais" would be read as a further
  // hex digit of \x87. Each name is padded to nine characters so that the dashes line up.
  const std::string names[] = {"English  ", "Fran\x87" "ais ", "Deutsch  ",
                               "Espa\xa4" "ol  "};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& row = rows[i + 1];
    SCOPED_TRACE(row);
    // Ahead of column 33 the first row may hold other text, while the later rows must have nothing
    // but blanks there.
    if (i > 0) {
      EXPECT_EQ(leading_spaces(row), 33);
    }
    // The language letters shown are the ones the menu compares with.
    std::string entry = names[i] + "- (" + eng_keys[2 + i] + ")";
    // Guards the substr below, which throws when its start lies past the end of the row.
    ASSERT_GE(row.size(), 33u);
    EXPECT_EQ(row.substr(33, entry.size()), entry);
    // An entry is 9 + 3 + 1 + 1 = 14 characters, so a row is 47 long; the last is 48, for the
    // closing '?'.
    EXPECT_EQ(row.size(), 33 + entry.size() + (i == 3 ? 1 : 0));
  }
}

TEST(Catalogue, NonAsciiBytesOccurWhereListed) {
  using occurrence = std::tuple<int, lang, int>;  // byte, language, message
  const struct {
    int byte;
    std::vector<std::pair<lang, std::vector<int>>> where;
  } listed[] = {
      {0x81, {{deu, {4, 8, 14, 15, 17, 19}}}},
      {0x82, {{fra, {3, 4, 5, 6, 9, 10, 13, 17, 18}}, {esp, {5}}}},
      {0x84, {{deu, {19}}}},
      {0x87, {{eng, {21}}, {fra, {21}}, {deu, {21}}, {esp, {21}}}},
      {0x94, {{deu, {0, 3, 7}}}},
      {0x99, {{deu, {14}}}},
      {0xA0, {{esp, {23}}}},
      {0xA1, {{esp, {5}}}},
      {0xA4, {{eng, {21}}, {fra, {21}}, {deu, {21}}, {esp, {21}}}},
      {0xA8, {{esp, {0}}}},
  };
  // Both sides are sets, so a byte counts once per message however often it occurs there.
  // Comparing whole sets fails both for a listed byte that is gone and for a new one that is not
  // listed.
  std::set<occurrence> expected;
  for (const auto& entry : listed)
    for (const auto& [l, numbers] : entry.where)
      for (int n : numbers) expected.insert({entry.byte, l, n});

  std::set<occurrence> found;
  for (lang l : {eng, fra, deu, esp})
    for (int n = 0; n < message_count; ++n)
      for (unsigned char b : bytes(languages[l], n))
        if (b >= 0x80) found.insert({b, l, n});
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace flopgen
