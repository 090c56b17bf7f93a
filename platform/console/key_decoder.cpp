#include "platform/console/key_decoder.h"

#include "platform/console/code_page_437.h"

namespace flopgen {

namespace {

constexpr int escape = 0x1B;
constexpr int interrupt_byte = 0x03;
// What a terminal's Backspace key sends; the PC's gives 8.
constexpr int terminal_backspace = 0x7F;
constexpr int pc_backspace = 0x08;

enum key_name : int {
  key_up,
  key_down,
  key_right,
  key_left,
  key_home,
  key_end,
  key_insert,
  key_delete,
  key_page_up,
  key_page_down,
  key_back_tab,
  key_f1,
  key_f2,
  key_f3,
  key_f4,
  key_f5,
  key_f6,
  key_f7,
  key_f8,
  key_f9,
  key_f10,
  key_f11,
  key_f12,
  key_name_count
};

enum modifier_column : int { column_plain, column_shift, column_ctrl, column_alt };

// The PC's scan codes: plain, with Shift, with Ctrl, with Alt.
constexpr unsigned char scan_codes[key_name_count][4] = {
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x52, 0x52, 0x92, 0xA2},  // Insert
    {0x53, 0x53, 0x93, 0xA3},  // Delete
    {0x49, 0x49, 0x84, 0x99},  // Page Up
    {0x51, 0x51, 0x76, 0xA1},  // Page Down
    {0x0F, 0x0F, 0x0F, 0x0F},  // Shift+Tab
    {0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C},
    {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E},
    {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x89, 0x8B},  // F11
    {0x86, 0x88, 0x8A, 0x8C},  // F12
};

struct final_key {
  char final_byte;
  key_name key;
};

// ESC [ x and ESC O x, optionally with a modifier parameter.
constexpr final_key letter_keys[] = {
    {'A', key_up},   {'B', key_down}, {'C', key_right}, {'D', key_left},
    {'H', key_home}, {'F', key_end},  {'P', key_f1},    {'Q', key_f2},
    {'R', key_f3},   {'S', key_f4},   {'Z', key_back_tab},
};

struct numbered_key {
  int number;
  key_name key;
};

// ESC [ n ~ (vt220, xterm and rxvt numbering).
constexpr numbered_key tilde_keys[] = {
    {1, key_home},   {2, key_insert}, {3, key_delete}, {4, key_end},
    {5, key_page_up}, {6, key_page_down}, {7, key_home}, {8, key_end},
    {11, key_f1},    {12, key_f2},    {13, key_f3},    {14, key_f4},
    {15, key_f5},    {17, key_f6},    {18, key_f7},    {19, key_f8},
    {20, key_f9},    {21, key_f10},   {23, key_f11},   {24, key_f12},
};

// Alt+letter: the scan code of the letter's key, a to z.
constexpr unsigned char alt_letter_scan_codes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// Alt+digit, 0 to 9: the top row runs 1 ... 9, 0.
constexpr unsigned char alt_digit_scan_codes[10] = {
    0x81, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80,
};

int next_byte(key_decoder* decoder, int timeout_ms) {
  int byte = decoder->pushed_back;
  if (byte != key_nothing_pushed_back) {
    decoder->pushed_back = key_nothing_pushed_back;
    return byte;
  }
  return decoder->source.next(decoder->source.context, timeout_ms);
}

int next_sequence_byte(key_decoder* decoder) {
  return next_byte(decoder, decoder->sequence_timeout_ms);
}

// A timeout is not kept: the next read simply waits again.
void push_back(key_decoder* decoder, int byte) {
  if (byte != console_no_byte) decoder->pushed_back = byte;
}

int one_code(int code, int codes[]) {
  codes[0] = code;
  return 1;
}

int two_codes(int scan_code, int codes[]) {
  codes[0] = 0;
  codes[1] = scan_code;
  return 2;
}

// xterm's modifier parameter is 1 plus a mask: 1 Shift, 2 Alt, 4 Ctrl.
// Like the PC's keyboard, Alt wins over Ctrl, and Ctrl over Shift.
int modifier_column_of(int parameter) {
  int mask = parameter > 1 ? parameter - 1 : 0;
  if (mask & 2) return column_alt;
  if (mask & 4) return column_ctrl;
  if (mask & 1) return column_shift;
  return column_plain;
}

int key_codes(key_name key, int modifier, int codes[]) {
  return two_codes(scan_codes[key][modifier_column_of(modifier)], codes);
}

int alt_scan_code(int byte) {
  if (byte >= 'a' && byte <= 'z') return alt_letter_scan_codes[byte - 'a'];
  if (byte >= 'A' && byte <= 'Z') return alt_letter_scan_codes[byte - 'A'];
  if (byte >= '0' && byte <= '9') return alt_digit_scan_codes[byte - '0'];
  return 0;
}

struct sequence {
  int parameters[2];
  int parameter_count;
  bool unusual;  // private markers, intermediates, sub-parameters, more fields
};

void add_parameter_byte(sequence* seq, int byte) {
  if (seq->parameter_count == 0) seq->parameter_count = 1;
  int index = seq->parameter_count - 1;
  if (byte == ';') {
    seq->parameter_count += 1;
  } else if (byte < '0' || byte > '9' || index >= 2) {
    seq->unusual = true;
  } else if (seq->parameters[index] < 10000) {
    seq->parameters[index] = seq->parameters[index] * 10 + (byte - '0');
  }
  if (seq->parameter_count > 2) seq->unusual = true;
}

// Reads parameters up to the final byte, starting with first, and returns
// the final byte; or -1 when the sequence is cut short, the byte that cut it
// being left for the next key.
int read_sequence(key_decoder* decoder, int first, sequence* seq) {
  *seq = sequence{{0, 0}, 0, false};
  for (int byte = first;; byte = next_sequence_byte(decoder)) {
    if (byte < 0x20 || byte > 0x7E) {
      push_back(decoder, byte);
      return -1;
    }
    if (byte >= 0x40) return byte;
    if (byte >= 0x30) {
      add_parameter_byte(seq, byte);
    } else {
      seq->unusual = true;
    }
  }
}

int letter_key(const sequence& seq, int final_byte, int codes[]) {
  for (const final_key& entry : letter_keys) {
    if (entry.final_byte != final_byte) continue;
    // ESC [ 1;5D, and the older one-field form ESC O 5D.
    int modifier = seq.parameters[seq.parameter_count == 2 ? 1 : 0];
    return key_codes(entry.key, modifier, codes);
  }
  return 0;
}

int tilde_key(const sequence& seq, int codes[]) {
  for (const numbered_key& entry : tilde_keys) {
    if (entry.number == seq.parameters[0]) return key_codes(entry.key, seq.parameters[1], codes);
  }
  return 0;
}

int sequence_key(key_decoder* decoder, int first, bool csi, int codes[]) {
  sequence seq;
  int final_byte = read_sequence(decoder, first, &seq);
  if (final_byte < 0 || seq.unusual) return 0;
  if (csi && final_byte == '~') return tilde_key(seq, codes);
  return letter_key(seq, final_byte, codes);
}

// The Linux console's F1 to F5: ESC [ [ A to E.
int linux_console_key(key_decoder* decoder, int codes[]) {
  int byte = next_sequence_byte(decoder);
  if (byte >= 'A' && byte <= 'E') return key_codes(static_cast<key_name>(key_f1 + (byte - 'A')), 1, codes);
  if (byte < 0x20 || byte > 0x7E) push_back(decoder, byte);
  return 0;
}

int csi_key(key_decoder* decoder, int codes[]) {
  int first = next_sequence_byte(decoder);
  if (first == '[') return linux_console_key(decoder, codes);
  return sequence_key(decoder, first, true, codes);
}

// ESC O alone is what Alt+Shift+O types.
int ss3_key(key_decoder* decoder, int codes[]) {
  int first = next_sequence_byte(decoder);
  if (first < 0x30 || first > 0x7E) {
    push_back(decoder, first);
    return two_codes(alt_scan_code('O'), codes);
  }
  return sequence_key(decoder, first, false, codes);
}

int escape_key(key_decoder* decoder, int codes[]) {
  int byte = next_sequence_byte(decoder);
  if (byte == '[') return csi_key(decoder, codes);
  if (byte == 'O') return ss3_key(decoder, codes);
  int alt = alt_scan_code(byte);
  if (alt != 0) return two_codes(alt, codes);
  push_back(decoder, byte);
  return one_code(escape, codes);
}

// Characters without a code page 437 byte, and broken ones, are no key.
int utf8_key(key_decoder* decoder, int lead, int codes[]) {
  int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4) return 0;
  char32_t value = static_cast<char32_t>(lead & (0x7F >> length));
  for (int i = 1; i < length; ++i) {
    int byte = next_sequence_byte(decoder);
    if (byte < 0 || (byte & 0xC0) != 0x80) {
      push_back(decoder, byte);
      return 0;
    }
    value = (value << 6) | static_cast<char32_t>(byte & 0x3F);
  }
  constexpr char32_t least_value[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least_value[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  int code = unicode_to_cp437(value);
  return code < 0 ? 0 : one_code(code, codes);
}

}  // namespace

key_decoder make_key_decoder(key_byte_source source, int sequence_timeout_ms, bool utf8) {
  return key_decoder{source, sequence_timeout_ms, utf8, key_nothing_pushed_back};
}

int decode_key(key_decoder* decoder, int timeout_ms, int codes[max_key_codes]) {
  int byte = next_byte(decoder, timeout_ms);
  if (byte < 0) return byte;
  if (byte == interrupt_byte) return key_interrupt;
  if (byte == escape) return escape_key(decoder, codes);
  // Ctrl+2, the PC's way of typing a NUL.
  if (byte == 0) return two_codes(0x03, codes);
  if (byte == terminal_backspace) return one_code(pc_backspace, codes);
  if (decoder->utf8 && byte >= 0x80) return utf8_key(decoder, byte, codes);
  return one_code(byte, codes);
}

}  // namespace flopgen
