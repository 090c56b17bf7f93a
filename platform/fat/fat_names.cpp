#include "platform/fat/fat_names.h"

#include <cstring>

namespace flopgen {

namespace {

bool is_lower(std::uint32_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper(std::uint32_t c) { return c >= 'A' && c <= 'Z'; }
std::uint8_t to_upper(std::uint32_t c) { return static_cast<std::uint8_t>(is_lower(c) ? c - 32 : c); }

bool invalid_anywhere(std::uint32_t c) { return c < 0x20 || (c < 0x80 && std::strchr("*?<>|\":/\\", static_cast<int>(c)) != nullptr); }

// Characters an 8.3 name may hold besides letters and digits.
bool short_name_char(std::uint32_t c) {
  if (is_upper(c) || is_lower(c) || (c >= '0' && c <= '9')) return true;
  return c < 0x80 && c != 0 && std::strchr("!#$%&'()-@^_`{}~", static_cast<int>(c)) != nullptr;
}

// Decodes one UTF-8 character; a byte that starts none stands for itself,
// as Latin-1, so every host name has a long form.
std::uint32_t decode_utf8(const unsigned char*& at) {
  unsigned char first = *at++;
  if (first < 0x80) return first;
  int extra = (first & 0xE0) == 0xC0 ? 1 : (first & 0xF0) == 0xE0 ? 2 : (first & 0xF8) == 0xF0 ? 3 : 0;
  std::uint32_t c = first & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if ((at[i] & 0xC0) != 0x80) return first;
    c = c << 6 | (at[i] & 0x3F);
  }
  if (extra == 0 || c < 0x80 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return first;
  at += extra;
  return c;
}

// False when the name does not fit 255 UTF-16 units or holds a forbidden character.
bool decode_name(const char* host_name, std::uint32_t* chars, int* count, fat_name_plan* plan) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(host_name);
  *count = 0;
  plan->long_length = 0;
  while (*at != 0) {
    std::uint32_t c = decode_utf8(at);
    if (invalid_anywhere(c)) return false;
    int units = c > 0xFFFF ? 2 : 1;
    if (plan->long_length + units > fat_long_name_units) return false;
    if (units == 2) {
      plan->long_name[plan->long_length++] = static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10));
      plan->long_name[plan->long_length++] = static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      plan->long_name[plan->long_length++] = static_cast<std::uint16_t>(c);
    }
    chars[(*count)++] = c;
  }
  return *count > 0;
}

// 0 no letters, 1 all lower, 2 all upper, 3 mixed.
int letter_case(const std::uint32_t* chars, int from, int to) {
  int seen = 0;
  for (int i = from; i < to; ++i) seen |= is_lower(chars[i]) ? 1 : is_upper(chars[i]) ? 2 : 0;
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
    if (!short_name_char(chars[i])) return false;
    name[i < base_length ? i : 8 + (i - dot - 1)] = to_upper(chars[i]);
  }
  // A leading 0xE5 would read as a deleted entry.
  if (name[0] == 0xE5) name[0] = 0x05;
  return true;
}

// Builds the alias basis as Windows does: spaces and extra dots dropped,
// [];,+= and characters outside ASCII turned into '_'.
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
    plan->short_name[put++] = short_name_char(c) ? to_upper(c) : '_';
  }
  if (put == 0) plan->short_name[put++] = '_';
  if (last_dot > start) {
    int ext = 0;
    for (int i = last_dot + 1; i < count && ext < 3; ++i) {
      if (chars[i] == ' ') continue;
      plan->short_name[8 + ext++] = short_name_char(chars[i]) ? to_upper(chars[i]) : '_';
    }
  }
  if (plan->short_name[0] == 0xE5) plan->short_name[0] = 0x05;
}

}  // namespace

fat_name_plan fat_plan_name(const char* host_name) {
  fat_name_plan plan{};
  plan.form = fat_name_invalid;
  std::uint32_t chars[fat_long_name_units];
  int count = 0;
  if (!decode_name(host_name, chars, &count, &plan)) return plan;
  if (std::strcmp(host_name, ".") == 0 || std::strcmp(host_name, "..") == 0) return plan;
  int first_dot = -1;
  int last_dot = -1;
  for (int i = 0; i < count; ++i) {
    if (chars[i] != '.') continue;
    if (first_dot < 0) first_dot = i;
    last_dot = i;
  }
  bool one_dot = first_dot == last_dot;
  if (one_dot && fits_short(chars, count, first_dot, plan.short_name)) {
    int base_end = first_dot < 0 ? count : first_dot;
    int base_case = letter_case(chars, 0, base_end);
    int extension_case = first_dot < 0 ? 0 : letter_case(chars, first_dot + 1, count);
    if ((base_case | extension_case) <= 2 && base_case != 1 && extension_case != 1) {
      plan.form = fat_name_short;
    } else if (base_case != 3 && extension_case != 3) {
      plan.form = fat_name_short_cased;
      plan.case_flags = static_cast<std::uint8_t>((base_case == 1 ? 0x08 : 0) | (extension_case == 1 ? 0x10 : 0));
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

void fat_alias_with_tail(const std::uint8_t basis[11], unsigned number, std::uint8_t alias[11]) {
  char tail[12];
  int tail_length = 0;
  char digits[10];
  int digit_count = 0;
  do {
    digits[digit_count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0 && digit_count < 7);
  tail[tail_length++] = '~';
  while (digit_count > 0) tail[tail_length++] = digits[--digit_count];
  std::memcpy(alias, basis, 11);
  int base_length = 0;
  while (base_length < 8 && basis[base_length] != ' ') ++base_length;
  int keep = base_length < 8 - tail_length ? base_length : 8 - tail_length;
  std::memset(alias, ' ', 8);
  std::memcpy(alias, basis, static_cast<std::size_t>(keep));
  std::memcpy(alias + keep, tail, static_cast<std::size_t>(tail_length));
}

std::uint8_t fat_long_name_checksum(const std::uint8_t short_name[11]) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + short_name[i]);
  return sum;
}

void fat_short_name_text(const std::uint8_t short_name[11], char* text) {
  // Only the padding goes: a space inside a name (or a label) is part of it.
  int base_end = 8;
  while (base_end > 0 && short_name[base_end - 1] == ' ') --base_end;
  int extension_end = 11;
  while (extension_end > 8 && short_name[extension_end - 1] == ' ') --extension_end;
  int at = 0;
  for (int i = 0; i < base_end; ++i) {
    text[at++] = static_cast<char>(i == 0 && short_name[0] == 0x05 ? 0xE5 : short_name[i]);
  }
  if (extension_end > 8) {
    text[at++] = '.';
    for (int i = 8; i < extension_end; ++i) text[at++] = static_cast<char>(short_name[i]);
  }
  text[at] = '\0';
}

void fat_label_text(const std::uint8_t label[11], char* text) {
  int end = 11;
  while (end > 0 && label[end - 1] == ' ') --end;
  for (int i = 0; i < end; ++i) text[i] = static_cast<char>(label[i]);
  text[end] = '\0';
}

void fat_utf16_to_utf8(const std::uint16_t* units, int count, char* out) {
  int at = 0;
  for (int i = 0; i < count; ++i) {
    std::uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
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

}  // namespace flopgen
