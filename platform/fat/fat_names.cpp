#include "platform/fat/fat_names.h"

#include <cstring>

#include "platform/console/code_page_437.h"
#include "platform/fat/fat_layout.h"

namespace flopgen {

namespace {

bool is_lower(std::uint32_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper(std::uint32_t c) { return c >= 'A' && c <= 'Z'; }
// The result is cut to one byte, so a decoded character must pass short_name_char first: U+0141
// would otherwise come out as 0x41, an 'A'. Bytes from 0x80 up pass through unchanged.
std::uint8_t to_upper(std::uint32_t c) { return static_cast<std::uint8_t>(is_lower(c) ? c - 32 : c); }

// strchr looks at its argument as a char, so without the 0x80 limit U+012A would be taken for '*'
// (0x2A).
bool invalid_anywhere(std::uint32_t c) { return c < 0x20 || (c < 0x80 && std::strchr("*?<>|\":/\\", static_cast<int>(c)) != nullptr); }

// Characters an 8.3 name may hold besides letters and digits.
bool short_name_char(std::uint32_t c) {
  if (is_upper(c) || is_lower(c) || (c >= '0' && c <= '9')) return true;
  // Zero is ruled out by hand because strchr finds the terminator of its string.
  return c < 0x80 && c != 0 && std::strchr("!#$%&'()-@^_`{}~", static_cast<int>(c)) != nullptr;
}

// Stands, in the decoded characters, for the '%' that opens the three
// characters of a byte that is not UTF-8: never part of an 8.3 name.
constexpr std::uint32_t converted_byte = 0xFFFD;

// Takes the low four bits only, so a whole byte can be passed for its second digit.
char hex_digit(unsigned value) { return "0123456789ABCDEF"[value & 0x0F]; }

// Bytes of the valid UTF-8 character at at, or 0 when none starts there:
// overlong forms, surrogates and values past U+10FFFF are no characters.
int utf8_length(const unsigned char* at, std::uint32_t* c) {
  unsigned char first = at[0];
  *c = first;
  if (first < 0x80) return 1;
  // The lead byte tells how many continuation bytes follow; a stray continuation byte or 0xF8 and
  // up gives 0.
  int extra = (first & 0xE0) == 0xC0 ? 1 : (first & 0xF0) == 0xE0 ? 2 : (first & 0xF8) == 0xF0 ? 3 : 0;
  if (extra == 0) return 0;
  // Keeps the lead byte's payload: five bits with one byte to follow, four with two, three with
  // three.
  std::uint32_t value = first & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    // The string's terminator fails this test too, so a character cut off at the end is never read
    // past.
    if ((at[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (at[i] & 0x3F);
  }
  static const std::uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
  // The least value for each length catches overlong forms: 0xC0 0x80 decodes to 0, below 0x80,
  // and is refused.
  if (value < least[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return extra + 1;
}

bool put_unit(std::uint32_t unit, fat_name_plan* plan) {
  if (plan->long_length == fat_long_name_units) return false;
  plan->long_name[plan->long_length++] = static_cast<std::uint16_t>(unit);
  return true;
}

bool put_char(std::uint32_t c, fat_name_plan* plan) {
  if (c <= 0xFFFF) return put_unit(c, plan);
  // Room for both halves is checked before either is stored, so a full name never ends in half a
  // pair. U+1F600 becomes 0xD83D 0xDE00.
  if (plan->long_length + 2 > fat_long_name_units) return false;
  put_unit(0xD800 + ((c - 0x10000) >> 10), plan);
  return put_unit(0xDC00 + ((c - 0x10000) & 0x3FF), plan);
}

bool is_trailing_drop(std::uint32_t c) { return c == '.' || c == ' '; }

// False when the name does not fit 255 UTF-16 units, holds a forbidden
// character or is nothing once DOS has dropped its trailing dots and spaces.
// A byte that is not UTF-8 becomes "%XX" in the long name, so no two host
// names share one.
bool decode_name(const char* host_name, std::uint32_t* chars, int* count, fat_name_plan* plan) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(host_name);
  *count = 0;
  plan->long_length = 0;
  while (*at != 0) {
    std::uint32_t c = 0;
    int length = utf8_length(at, &c);
    if (length == 0) {
      // The three units of an escape go in together or not at all; after this check the put_unit
      // calls cannot fail.
      if (plan->long_length + 3 > fat_long_name_units) return false;
      put_unit('%', plan);
      put_unit(static_cast<std::uint8_t>(hex_digit(*at >> 4)), plan);
      put_unit(static_cast<std::uint8_t>(hex_digit(*at)), plan);
      // A byte 0xE5 gives the units "%E5" but the characters marker, 'E', '5'. A plain '%' here
      // would let fits_short accept the escape as an 8.3 name; with the marker the name stays long
      // and its alias basis starts "_E5".
      chars[(*count)++] = converted_byte;
      chars[(*count)++] = static_cast<std::uint8_t>(hex_digit(*at >> 4));
      chars[(*count)++] = static_cast<std::uint8_t>(hex_digit(*at));
      ++at;
      continue;
    }
    if (invalid_anywhere(c) || !put_char(c, plan)) return false;
    chars[(*count)++] = c;
    at += length;
  }
  // A dot or space takes one character and one unit, so both counts step back together.
  while (*count > 0 && is_trailing_drop(chars[*count - 1])) {
    --*count;
    --plan->long_length;
  }
  return *count > 0;
}

// How a character stands in an 8.3 name: the byte DOS's upper-case table
// gives it in code page 437 ('_' for one the code page lacks), its case,
// and whether that byte, with the case flags, gives the character back.
struct short_char {
  std::uint8_t byte;
  int letter_case;  // 0 none, 1 small, 2 capital
  bool kept;
};

short_char short_form(std::uint32_t c) {
  if (c < 0x80) {
    if (!short_name_char(c)) return {'_', 0, false};
    return {to_upper(c), is_lower(c) ? 1 : is_upper(c) ? 2 : 0, true};
  }
  int byte = c == converted_byte ? -1 : unicode_to_cp437_name(static_cast<char32_t>(c));
  if (byte < 0) return {'_', 0, false};
  auto stored = static_cast<std::uint8_t>(byte);
  int small = cp437_name_lower(stored);
  if (cp437_to_unicode(stored) == c) return {stored, small >= 0 ? 2 : 0, true};
  // â comes to A, which reads back as a: only the long name keeps it.
  bool back = small >= 0 && cp437_to_unicode(static_cast<unsigned char>(small)) == c;
  return {stored, back ? 1 : 0, back};
}

// 0 no letters, 1 all lower, 2 all upper, 3 mixed.
int letter_case(const std::uint32_t* chars, int from, int to) {
  int seen = 0;
  for (int i = from; i < to; ++i) seen |= short_form(chars[i]).letter_case;
  return seen;
}

// A valid 8.3 name apart from case: fills the 11 bytes.
bool fits_short(const std::uint32_t* chars, int count, int dot, std::uint8_t* name) {
  int base_length = dot < 0 ? count : dot;
  int extension_length = dot < 0 ? 0 : count - dot - 1;
  if (base_length < 1 || base_length > 8 || extension_length > 3 || (dot >= 0 && extension_length == 0)) return false;
  std::memset(name, ' ', 11);
  for (int i = 0; i < count; ++i) {
    if (i == dot) continue;
    short_char form = short_form(chars[i]);
    if (!form.kept) return false;
    name[i < base_length ? i : 8 + (i - dot - 1)] = form.byte;
  }
  // A leading 0xE5 would read as a deleted entry.
  if (name[0] == fat_deleted) name[0] = fat_stands_for_e5;
  return true;
}

// Builds the alias basis as Windows does: spaces and extra dots dropped,
// [];,+= and characters code page 437 lacks turned into '_', the rest
// upper-cased by DOS's table.
void alias_basis(const std::uint32_t* chars, int count, int last_dot, fat_name_plan* plan) {
  std::memset(plan->short_name, ' ', 11);
  int start = 0;
  while (start < count && (chars[start] == '.' || chars[start] == ' ')) ++start;
  int base_end = last_dot > start ? last_dot : count;
  int put = 0;
  for (int i = start; i < base_end; ++i) {
    std::uint32_t c = chars[i];
    if (c == ' ' || c == '.') continue;
    if (put == 8) break;
    plan->short_name[put++] = short_form(c).byte;
  }
  if (put == 0) plan->short_name[put++] = '_';
  if (last_dot > start) {
    int ext = 0;
    for (int i = last_dot + 1; i < count && ext < 3; ++i) {
      if (chars[i] == ' ') continue;
      plan->short_name[8 + ext++] = short_form(chars[i]).byte;
    }
  }
  if (plan->short_name[0] == fat_deleted) plan->short_name[0] = fat_stands_for_e5;
}

}  // namespace

fat_name_plan fat_plan_name(const char* host_name) {
  fat_name_plan plan{};
  plan.form = fat_name_invalid;
  // Every character stored takes at least one unit of the long name, so decode_name's limit on
  // units also keeps this array from overflowing.
  std::uint32_t chars[fat_long_name_units];
  int count = 0;
  if (!decode_name(host_name, chars, &count, &plan)) return plan;
  int first_dot = -1;
  int last_dot = -1;
  for (int i = 0; i < count; ++i) {
    if (chars[i] != '.') continue;
    if (first_dot < 0) first_dot = i;
    last_dot = i;
  }
  // Also true for a name without a dot, where both are still -1.
  bool one_dot = first_dot == last_dot;
  if (one_dot && fits_short(chars, count, first_dot, plan.short_name)) {
    int base_end = first_dot < 0 ? count : first_dot;
    int base_case = letter_case(chars, 0, base_end);
    int extension_case = first_dot < 0 ? 0 : letter_case(chars, first_dot + 1, count);
    // Neither part has a lower-case letter, so the 8.3 bytes alone give the name back.
    // "readme.TXT" falls to the next branch and gets the lower-base flag; "ReadMe.txt" is mixed,
    // which the flags cannot express, and needs a long name.
    if ((base_case | extension_case) <= 2 && base_case != 1 && extension_case != 1) {
      plan.form = fat_name_short;
    } else if (base_case != 3 && extension_case != 3) {
      plan.form = fat_name_short_cased;
      plan.case_flags = static_cast<std::uint8_t>((base_case == 1 ? fat_case_lower_base : 0) | (extension_case == 1 ? fat_case_lower_extension : 0));
    } else {
      // Differs from its 8.3 form only by case: the alias is that form.
      plan.form = fat_name_long;
    }
    return plan;
  }
  plan.form = fat_name_long;
  plan.alias_needs_tail = true;
  alias_basis(chars, count, last_dot, &plan);
  return plan;
}

// The basis must not overlap alias, since it is read again after alias has been cleared.
// "LONGFILETXT" with 12 gives "LONGF~12TXT".
void fat_alias_with_tail(const std::uint8_t basis[11], unsigned number, std::uint8_t alias[11]) {
  char tail[12];
  int tail_length = 0;
  char digits[10];
  int digit_count = 0;
  do {
    // Digits come out lowest first and are turned round below. At most seven are kept, so with the
    // '~' the tail fills the eight base bytes at most; higher digits of a larger number are lost.
    digits[digit_count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0 && digit_count < 7);
  tail[tail_length++] = '~';
  while (digit_count > 0) tail[tail_length++] = digits[--digit_count];
  std::memcpy(alias, basis, 11);
  int base_length = 0;
  while (base_length < 8 && basis[base_length] != ' ') ++base_length;
  // The base gives way to the tail only as far as needed: "AB" with 1 stays whole as "AB~1".
  int keep = base_length < 8 - tail_length ? base_length : 8 - tail_length;
  std::memset(alias, ' ', 8);
  std::memcpy(alias, basis, static_cast<std::size_t>(keep));
  std::memcpy(alias + keep, tail, static_cast<std::size_t>(tail_length));
}

std::uint8_t fat_long_name_checksum(const std::uint8_t short_name[11]) {
  std::uint8_t sum = 0;
  // Rotates the sum right by one bit and adds the next byte, modulo 256, so the order of the bytes
  // counts. It runs over the stored bytes, padding included, so it must be taken after the alias
  // has its final form.
  for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + short_name[i]);
  return sum;
}

// text needs room for 13 bytes: eight, a dot, three and the terminator. The dot is written only
// when an extension remains.
void fat_short_name_text(const std::uint8_t short_name[11], char* text) {
  // Only the padding goes: a space inside a name (or a label) is part of it.
  int base_end = 8;
  while (base_end > 0 && short_name[base_end - 1] == ' ') --base_end;
  int extension_end = 11;
  while (extension_end > 8 && short_name[extension_end - 1] == ' ') --extension_end;
  int at = 0;
  for (int i = 0; i < base_end; ++i) {
    text[at++] = static_cast<char>(i == 0 && short_name[0] == fat_stands_for_e5 ? fat_deleted : short_name[i]);
  }
  if (extension_end > 8) {
    text[at++] = '.';
    for (int i = 8; i < extension_end; ++i) text[at++] = static_cast<char>(short_name[i]);
  }
  text[at] = '\0';
}

// Unlike a file name, a label is one run of 11 bytes: no dot is put in, and a leading 0x05 is left
// as it is. text needs 12 bytes.
void fat_label_text(const std::uint8_t label[11], char* text) {
  int end = 11;
  while (end > 0 && label[end - 1] == ' ') --end;
  for (int i = 0; i < end; ++i) text[i] = static_cast<char>(label[i]);
  text[end] = '\0';
}

// out needs up to three bytes for each unit and one for the terminator; a surrogate pair makes
// four bytes from two units. The count alone ends the loop, not a zero unit.
void fat_utf16_to_utf8(const std::uint16_t* units, int count, char* out) {
  int at = 0;
  for (int i = 0; i < count; ++i) {
    std::uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so the replacement character stands in
      // for it.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out[at++] = static_cast<char>(c);
    } else if (c < 0x800) {
      out[at++] = static_cast<char>(0xC0 | c >> 6);
      out[at++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out[at++] = static_cast<char>(0xE0 | c >> 12);
      out[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[at++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out[at++] = static_cast<char>(0xF0 | c >> 18);
      out[at++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[at++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out[at] = '\0';
}

// size must be at least 1 for the terminator. A name that does not fit is cut between characters
// or escapes, never inside one, and trailing dots and spaces are dropped after the cut.
void fat_long_form(const char* host_name, char* out, std::size_t size) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(host_name);
  std::size_t put = 0;
  while (*at != 0) {
    std::uint32_t c = 0;
    int length = utf8_length(at, &c);
    std::size_t needed = length == 0 ? 3 : static_cast<std::size_t>(length);
    if (put + needed >= size) break;
    if (length == 0) {
      out[put++] = '%';
      out[put++] = hex_digit(*at >> 4);
      out[put++] = hex_digit(*at);
      ++at;
      continue;
    }
    std::memcpy(out + put, at, needed);
    put += needed;
    at += length;
  }
  while (put > 0 && is_trailing_drop(static_cast<unsigned char>(out[put - 1]))) --put;
  out[put] = '\0';
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The host bytes a long name stands for: each "%XX" that fat_long_form
// could have made (a byte from 0x80 up) read back as that byte.
void host_bytes_of(const char* long_name, char* out) {
  std::size_t put = 0;
  for (const char* at = long_name; *at != '\0';) {
    int high = at[0] == '%' ? hex_value(at[1]) : -1;
    // The third character is read only when the second was a hex digit, so a '%' near the end does
    // not lead past the terminator. "%41" stays as text because 4 is below 8.
    int low = high >= 8 ? hex_value(at[2]) : -1;
    if (low >= 0) {
      out[put++] = static_cast<char>(high << 4 | low);
      at += 3;
    } else {
      out[put++] = *at++;
    }
  }
  out[put] = '\0';
}

// The 8.3 name as a reader shows it, in UTF-8, with the case flags applied
// to the capitals that have a small letter in code page 437.
void shown_short_name(const char* short_text, std::uint8_t case_flags, char* out) {
  bool in_extension = false;
  std::size_t put = 0;
  for (const char* at = short_text; *at != '\0'; ++at) {
    auto byte = static_cast<unsigned char>(*at);
    if (byte == '.') in_extension = true;
    bool lower = (case_flags & (in_extension ? fat_case_lower_extension : fat_case_lower_base)) != 0;
    int small = lower ? cp437_name_lower(byte) : -1;
    if (small >= 0) byte = static_cast<unsigned char>(small);
    if (byte < 0x80) {
      out[put++] = static_cast<char>(byte);
    } else {
      put += utf8_encode(cp437_to_unicode(byte), out + put);
    }
  }
  out[put] = '\0';
}

}  // namespace

bool fat_is_exact_name(const char* host_name, const char* long_name, const char* short_text, std::uint8_t case_flags) {
  char shown[fat_long_name_units * 3 + 1];
  if (long_name[0] == '\0') {
    shown_short_name(short_text, case_flags, shown);
    return std::strcmp(shown, host_name) == 0;
  }
  // This comparison refuses a host name in valid UTF-8 when the entry spells the same bytes as
  // escapes, which reading back alone would accept.
  fat_long_form(host_name, shown, sizeof shown);
  if (std::strcmp(shown, long_name) != 0) return false;
  // The way back catches what the long form hides: "a." was stored as "a", and a host name spelled
  // literally "%E5" reads back as the single byte 0xE5, so neither is exact.
  host_bytes_of(long_name, shown);
  return std::strcmp(shown, host_name) == 0;
}

// out must have room for the whole long name, as its length is not checked. An empty long name
// means the entry has only its 8.3 form.
void fat_shown_name(const char* long_name, const char* short_text, std::uint8_t case_flags, char* out) {
  if (long_name[0] != '\0') {
    std::strcpy(out, long_name);
  } else {
    shown_short_name(short_text, case_flags, out);
  }
}

// Returns the matching entry of the static table, or null: "nul .txt" gives "NUL", while "console"
// differs in length and matches nothing.
const char* fat_device_name(const char* host_name) {
  static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK$"};
  // DOS takes the base alone, whatever the extension, spaces before the dot dropped.
  std::size_t base = 0;
  while (host_name[base] != '\0' && host_name[base] != '.') ++base;
  while (base > 0 && host_name[base - 1] == ' ') --base;
  for (const char* device : devices) {
    if (std::strlen(device) != base) continue;
    std::size_t i = 0;
    while (i < base && to_upper(static_cast<unsigned char>(host_name[i])) == static_cast<unsigned char>(device[i])) ++i;
    if (i == base) return device;
  }
  return nullptr;
}

namespace {

// The part of a name VFAT compares: its leading spaces and its trailing
// dots and spaces go, as they do from the alias; the stored name keeps them.
// Both are ASCII, so the bytes tell them in UTF-8 and code page 437 alike.
void key_span(const char* name, std::size_t* start, std::size_t* length) {
  std::size_t end = std::strlen(name);
  while (end > 0 && is_trailing_drop(static_cast<unsigned char>(name[end - 1]))) --end;
  std::size_t from = 0;
  while (from < end && name[from] == ' ') ++from;
  *start = from;
  *length = end - from;
}

// The capital VFAT compares a letter as: ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic, so that "\xc3\xa9.txt" and "\xc3\x89.TXT" are one name as
// their 8.3 forms are.
std::uint32_t folded(std::uint32_t c) {
  if (c < 0x80) return to_upper(c);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  bool odd = (c & 1) != 0;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return odd ? c - 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return odd ? c : c - 1;
  if (c == 0x3C2) return 0x3A3;
  if ((c >= 0x3B1 && c <= 0x3C9) || (c >= 0x430 && c <= 0x44F)) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// Walks a key's characters, folded: a long or host name in UTF-8 (a byte
// that is not UTF-8 stays apart from every character), or an 8.3 name in
// code page 437.
struct key_reader {
  const unsigned char* at;
  const unsigned char* end;
  bool in_437;
};

key_reader key_of(const char* name, bool in_437) {
  std::size_t start = 0;
  std::size_t length = 0;
  key_span(name, &start, &length);
  const auto* from = reinterpret_cast<const unsigned char*>(name) + start;
  return {from, from + length, in_437};
}

constexpr std::uint32_t lone_byte = 0x110000;

std::uint32_t next_key_char(key_reader* reader) {
  unsigned char first = *reader->at;
  if (first < 0x80 || reader->in_437) {
    ++reader->at;
    return folded(first < 0x80 ? first : static_cast<std::uint32_t>(cp437_to_unicode(first)));
  }
  std::uint32_t c = 0;
  int length = utf8_length(reader->at, &c);
  // A key ends inside the name, so a character may not run past it.
  if (length == 0 || reader->at + length > reader->end) {
    ++reader->at;
    return lone_byte + first;
  }
  reader->at += length;
  return folded(c);
}

bool same_key(key_reader a, key_reader b) {
  if (a.at == a.end) return false;
  while (a.at != a.end && b.at != b.end) {
    if (next_key_char(&a) != next_key_char(&b)) return false;
  }
  return a.at == a.end && b.at == b.end;
}

std::uint64_t key_hash(key_reader reader) {
  if (reader.at == reader.end) return 0;
  std::uint64_t hash = 14695981039346656037ULL;
  while (reader.at != reader.end) hash = (hash ^ next_key_char(&reader)) * 1099511628211ULL;
  return hash == 0 ? 1 : hash;
}

}  // namespace

bool fat_same_name_key(const char* entry_name, const char* wanted) {
  return same_key(key_of(entry_name, false), key_of(wanted, false));
}

bool fat_short_name_answers(const char* short_text, const char* wanted) {
  key_reader stored = key_of(short_text, true);
  return same_key(stored, key_of(wanted, false)) || same_key(stored, key_of(wanted, true));
}

std::uint64_t fat_name_key_hash(const char* name) { return key_hash(key_of(name, false)); }

std::uint64_t fat_short_name_key_hash(const char* name) { return key_hash(key_of(name, true)); }

}  // namespace flopgen
