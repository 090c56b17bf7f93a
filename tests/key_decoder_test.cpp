/*
 * Feeds scripted bytes to the key decoder and compares what comes back with PC key codes, where an
 * extended key is a 0 followed by a second number. Two tables of cases run through decode_all, one
 * with UTF-8 decoding off and one with it on. The tests after them call decode_key directly, to
 * check the timeouts it passes to the byte source, its results without a key, and the byte it
 * holds over between calls. The byte source uses up its script as it goes, so each test builds its
 * own.
 */
#include "platform/console/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace flopgen {
namespace {

// Stands in the byte stream for a moment where nothing comes in time.
constexpr char pause_mark = '\xFF';
// What the interrupt key puts in the list of results.
constexpr int interrupt_mark = 1000;

// Bytes as a terminal or script would send them; pause_mark is one timeout.
// The UTF-8 cases never need 0xFF itself, which is no UTF-8 byte.
struct scripted_bytes {
  explicit scripted_bytes(std::string sent) : bytes(std::move(sent)) {}
  std::string bytes;
  std::size_t position = 0;
  // One entry per read, pauses and the end of input included, so the size is also the number of
  // reads.
  std::vector<int> timeouts;
};

int next_scripted_byte(void* context, int timeout_ms) {
  auto* script = static_cast<scripted_bytes*>(context);
  script->timeouts.push_back(timeout_ms);
  // The position stays at the end, so every further read reports the end of input again.
  if (script->position == script->bytes.size()) return console_end_of_input;
  char byte = script->bytes[script->position++];
  if (byte == pause_mark) return console_no_byte;
  // Where char is signed, 0x82 would otherwise come back as -126 instead of 130.
  return static_cast<unsigned char>(byte);
}

// Every code up to the end of input, with interrupt_mark for the interrupt
// key; a pause between keys yields nothing.
std::vector<int> decode_all(scripted_bytes* script, bool utf8) {
  // The decoder gets a pointer to the script, not a copy, so the script must outlive it.
  key_decoder decoder = make_key_decoder({next_scripted_byte, script}, 30, utf8);
  std::vector<int> result;
  // Bounds the loop in case the decoder never reports the end; the table scripts need far fewer
  // than 100 calls.
  for (int guard = 0; guard < 100; ++guard) {
    int codes[max_key_codes];
    // The count doubles as a status: a number of codes, or one of the named results.
    int count = decode_key(&decoder, 0, codes);
    if (count == console_end_of_input) return result;
    // 1000 is larger than any byte, so the mark cannot be mistaken for a code.
    if (count == key_interrupt) result.push_back(interrupt_mark);
    // Adds nothing after a pause or an interrupt, which relies on those results not being
    // positive.
    for (int i = 0; i < count; ++i) result.push_back(codes[i]);
  }
  ADD_FAILURE() << "the decoder never reached the end of input";
  return result;
}

struct decoding_case {
  const char* what;
  std::string bytes;
  // The codes of all keys run together: Escape and then Up is 27, 0, 0x48.
  std::vector<int> codes;
};

// GoogleTest finds this through the type's namespace and prints the case's name in place of its
// raw bytes.
void PrintTo(const decoding_case& c, std::ostream* out) { *out << c.what; }

// Some literals are split because a hex escape takes in every hex digit after it: "\x7F" directly
// followed by b would read as 0x7FB. A trailing x or y shows where swallowing stopped. The
// modifier field is 1 plus Shift 1, Alt 2 and Ctrl 4, so 7 is Ctrl+Alt, which must give the Alt
// code.
const decoding_case byte_cases[] = {
    {"plain letter", "a", {'a'}},
    {"Enter", "\r", {13}},
    {"Backspace as 8", "\b", {8}},
    {"terminal Backspace as the PC's 8", "\x7F", {8}},
    {"terminal Backspace between letters", "a\x7F" "b", {'a', 8, 'b'}},
    {"Escape, then terminal Backspace", "\x1B\x7F", {27, 8}},
    {"high byte unchanged", "\x82", {0x82}},
    {"UTF-8 left undecoded", "\xC3\xA9", {0xC3, 0xA9}},
    {"NUL as Ctrl+2", std::string(1, '\0'), {0, 0x03}},
    // The two-code keys the yes/no prompt can take as answers.
    {"Shift+F6", "\x1B[17;2~", {0, 0x59}},
    {"Alt+2", "\x1B" "2", {0, 0x79}},
    {"End, CSI", "\x1B[F", {0, 0x4F}},
    {"Alt+F8", "\x1B[19;3~", {0, 0x6F}},
    {"Alt+F3", "\x1B[1;3R", {0, 0x6A}},
    {"Delete", "\x1B[3~", {0, 0x53}},
    {"Ctrl+Left", "\x1B[1;5D", {0, 0x73}},
    {"Alt+F7", "\x1B[18;3~", {0, 0x6E}},
    // The same key in every form terminals send.
    {"End, SS3", "\x1BOF", {0, 0x4F}},
    {"End, 4~", "\x1B[4~", {0, 0x4F}},
    {"End, 8~", "\x1B[8~", {0, 0x4F}},
    {"Home, CSI H", "\x1B[H", {0, 0x47}},
    {"Home, 1~", "\x1B[1~", {0, 0x47}},
    {"Home, 7~", "\x1B[7~", {0, 0x47}},
    {"Up, CSI", "\x1B[A", {0, 0x48}},
    {"Up, SS3", "\x1BOA", {0, 0x48}},
    {"Down", "\x1B[B", {0, 0x50}},
    {"Right", "\x1BOC", {0, 0x4D}},
    {"Insert", "\x1B[2~", {0, 0x52}},
    {"Page Up", "\x1B[5~", {0, 0x49}},
    {"Page Down", "\x1B[6~", {0, 0x51}},
    {"Shift+Tab", "\x1B[Z", {0, 0x0F}},
    {"F1, SS3", "\x1BOP", {0, 0x3B}},
    {"F1, 11~", "\x1B[11~", {0, 0x3B}},
    {"F1, Linux console", "\x1B[[A", {0, 0x3B}},
    {"F4, SS3", "\x1BOS", {0, 0x3E}},
    {"F5", "\x1B[15~", {0, 0x3F}},
    {"F6", "\x1B[17~", {0, 0x40}},
    {"F10", "\x1B[21~", {0, 0x44}},
    {"F11", "\x1B[23~", {0, 0x85}},
    {"F12", "\x1B[24~", {0, 0x86}},
    // Modifiers: 2 Shift, 3 Alt, 5 Ctrl; Alt over Ctrl over Shift.
    {"Shift+F1", "\x1B[1;2P", {0, 0x54}},
    {"Shift+F1, one-field SS3", "\x1BO2P", {0, 0x54}},
    {"Ctrl+F10", "\x1B[21;5~", {0, 0x67}},
    {"Alt+F10", "\x1B[21;3~", {0, 0x71}},
    {"Shift+F11", "\x1B[23;2~", {0, 0x87}},
    {"Ctrl+F12", "\x1B[24;5~", {0, 0x8A}},
    {"Alt+F12", "\x1B[24;3~", {0, 0x8C}},
    {"Shift+Up is Up", "\x1B[1;2A", {0, 0x48}},
    {"Ctrl+Page Up", "\x1B[5;5~", {0, 0x84}},
    {"Ctrl+Home", "\x1B[1;5H", {0, 0x77}},
    {"Ctrl+Delete", "\x1B[3;5~", {0, 0x93}},
    {"Alt+Down", "\x1B[1;3B", {0, 0xA0}},
    {"Alt+Insert", "\x1B[2;3~", {0, 0xA2}},
    {"Ctrl+Shift+Right is Ctrl+Right", "\x1B[1;6C", {0, 0x74}},
    {"Ctrl+Alt+Delete is Alt+Delete", "\x1B[3;7~", {0, 0xA3}},
    // Alt with a letter or digit.
    {"Alt+Q", "\x1Bq", {0, 0x10}},
    {"Alt+M", "\x1Bm", {0, 0x32}},
    {"Alt+Shift+A", "\x1B" "A", {0, 0x1E}},
    {"Alt+1", "\x1B" "1", {0, 0x78}},
    {"Alt+9", "\x1B" "9", {0, 0x80}},
    {"Alt+0", "\x1B" "0", {0, 0x81}},
    {"Alt+Shift+O at the end", "\x1BO", {0, 0x18}},
    {"Alt+Shift+O, then Enter", "\x1BO\r", {0, 0x18, 13}},
    // Escape itself, and what is not a key.
    {"Escape at the end of input", "\x1B", {27}},
    {"Escape, then a pause", "\x1B\xFF" "a", {27, 'a'}},
    {"Escape, then Space", "\x1B ", {27, ' '}},
    {"Escape, then Up", "\x1B\x1B[A", {27, 0, 0x48}},
    {"Escape, then Ctrl+C", "\x1B\x03", {27, interrupt_mark}},
    {"unknown tilde number swallowed", "\x1B[99~x", {'x'}},
    {"private CSI swallowed", "\x1B[?1;2cx", {'x'}},
    {"three fields swallowed", "\x1B[1;5;2Ax", {'x'}},
    {"unknown SS3 swallowed", "\x1BOzx", {'x'}},
    {"unknown Linux console key swallowed", "\x1B[[Zx", {'x'}},
    {"CSI cut by a pause", "\x1B[1;5\xFFx", {'x'}},
    {"CSI cut by Enter", "\x1B[1\ry", {13, 'y'}},
    {"CSI cut by the end of input", "\x1B[1;", {}},
    {"interrupt key", "\x03", {interrupt_mark}},
    {"interrupt between keys", "a\x03" "b", {'a', interrupt_mark, 'b'}},
};

class key_decoder_bytes : public testing::TestWithParam<decoding_case> {};

TEST_P(key_decoder_bytes, gives_the_pc_codes) {
  scripted_bytes script{GetParam().bytes};
  EXPECT_EQ(decode_all(&script, false), GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(table, key_decoder_bytes, testing::ValuesIn(byte_cases));

// C3 A9 carries 3 * 64 + 41 = 0xE9, e acute, which is 0x82 in code page 437. E0 83 A9 works out to
// the same 0xE9 but in more bytes than it needs, so it must yield nothing. The x after a rejected
// form must survive, even when it is the byte that cut the form short.
const decoding_case utf8_cases[] = {
    {"e acute", "\xC3\xA9", {0x82}},
    {"u diaeresis", "\xC3\xBC", {0x81}},
    {"box drawing, three bytes", "\xE2\x94\x80", {0xC4}},
    {"ASCII unchanged", "a", {'a'}},
    {"no code page 437 byte", "\xE2\x82\xAC" "x", {'x'}},
    {"four bytes, no code page 437 byte", "\xF0\x9F\x98\x80" "x", {'x'}},
    {"stray continuation byte", "\x80x", {'x'}},
    {"overlong form", "\xE0\x83\xA9x", {'x'}},
    {"cut by a plain byte", "\xC3x", {'x'}},
    {"cut by the end of input", "\xC3", {}},
};

class key_decoder_utf8 : public testing::TestWithParam<decoding_case> {};

TEST_P(key_decoder_utf8, gives_one_key_per_character) {
  scripted_bytes script{GetParam().bytes};
  EXPECT_EQ(decode_all(&script, true), GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(table, key_decoder_utf8, testing::ValuesIn(utf8_cases));

// Escape is read with the caller's -1, then [ and A with the decoder's 30 each. The exact list
// also shows that no fourth read follows the final letter, which would delay a finished key.
TEST(key_decoder, waits_the_callers_time_for_a_key_and_its_own_within_one) {
  scripted_bytes script{"\x1B[A"};
  key_decoder decoder = make_key_decoder({next_scripted_byte, &script}, 30, false);
  int codes[max_key_codes];
  ASSERT_EQ(decode_key(&decoder, -1, codes), 2);
  EXPECT_EQ(script.timeouts, (std::vector<int>{-1, 30, 30}));
}

TEST(key_decoder, reports_no_byte_and_end_of_input) {
  // The first call uses up the pause, so the second finds the script at its end.
  scripted_bytes script{"\xFF"};
  key_decoder decoder = make_key_decoder({next_scripted_byte, &script}, 30, false);
  int codes[max_key_codes];
  EXPECT_EQ(decode_key(&decoder, 0, codes), console_no_byte);
  EXPECT_EQ(decode_key(&decoder, 0, codes), console_end_of_input);
}

// The byte that broke a sequence is read once, not twice, and not lost
// when the next call only looks.
TEST(key_decoder, keeps_the_byte_that_ended_a_sequence_for_the_next_key) {
  // Escape with a letter or digit would be an Alt key, but ! is neither, so the decoder has
  // already read it when it settles on a plain Escape.
  scripted_bytes script{"\x1B!"};
  key_decoder decoder = make_key_decoder({next_scripted_byte, &script}, 30, false);
  int codes[max_key_codes];
  ASSERT_EQ(decode_key(&decoder, 0, codes), 1);
  EXPECT_EQ(codes[0], 27);
  ASSERT_EQ(decode_key(&decoder, 0, codes), 1);
  EXPECT_EQ(codes[0], '!');
  // Two bytes, two reads: the second call took the held byte without asking the source.
  EXPECT_EQ(script.timeouts.size(), 2u);
}

}  // namespace
}  // namespace flopgen
