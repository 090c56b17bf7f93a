// Names on FAT volumes: 8.3 short names in code page 437, VFAT long names
// in UTF-16, and how a host name becomes one or both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flopgen {

constexpr int fat_long_name_units = 255;

enum fat_name_form {
  fat_name_invalid,      // no FAT name can hold it
  fat_name_short,        // a valid upper-case 8.3 name
  fat_name_short_cased,  // 8.3 with each part in one case: case flags, no long name
  fat_name_long,         // needs a long name and a short alias
};

struct fat_name_plan {
  int form;
  std::uint8_t short_name[11];  // the name itself, or the alias basis without a tail
  std::uint8_t case_flags;
  bool alias_needs_tail;        // the basis lost something: a ~N tail is due
  std::uint16_t long_name[fat_long_name_units];
  int long_length;
};

// Trailing dots and spaces are dropped, as DOS drops them; a byte that is
// not UTF-8 becomes the three characters "%XX" (upper-case hex) in the long
// name, and '_' then XX in the alias.
fat_name_plan fat_plan_name(const char* host_name);

// The long name a host name comes to, in UTF-8: what fat_plan_name stores.
void fat_long_form(const char* host_name, char* out, std::size_t size);

// Whether the entry (its long name, "" when none; its 8.3 text in code
// page 437 and case flags) is the one host_name makes, byte for byte, and not merely one it
// comes to.
bool fat_is_exact_name(const char* host_name, const char* long_name, const char* short_text, std::uint8_t case_flags);

// The name a reader shows for the entry, in UTF-8; out as large as a long name.
void fat_shown_name(const char* long_name, const char* short_text, std::uint8_t case_flags, char* out);

// The DOS device a name opens instead of a file ("NUL" for "nul.txt"), or null.
const char* fat_device_name(const char* host_name);

// One name on the volume, both in UTF-8 (long and host names): case,
// leading spaces and trailing dots and spaces ignored.
bool fat_same_name_key(const char* entry_name, const char* wanted);
// The same for an 8.3 name (its text in code page 437) and a wanted name,
// read as a host's UTF-8 or as the code page 437 bytes a DOS listing gave.
bool fat_short_name_answers(const char* short_text, const char* wanted);
// A hash equal for names fat_same_name_key holds the same; 0 for a name
// that is no key (empty once its leading spaces and trailing dots and
// spaces are gone).
std::uint64_t fat_name_key_hash(const char* name);
// The hash of a name read as code page 437: an 8.3 name's, equal to
// fat_name_key_hash of the UTF-8 names it answers to and to its own of the
// code page 437 names it answers to.
std::uint64_t fat_short_name_key_hash(const char* name);

// The basis with "~N" cut in, as Windows numbers aliases.
void fat_alias_with_tail(const std::uint8_t basis[11], unsigned number, std::uint8_t alias[11]);

std::uint8_t fat_long_name_checksum(const std::uint8_t short_name[11]);

// "NAME.EXT" from the 11 stored bytes (0x05 read as 0xE5), unchanged bytes.
void fat_short_name_text(const std::uint8_t short_name[11], char* text);
// A volume label's 11 bytes as one text, without a dot.
void fat_label_text(const std::uint8_t label[11], char* text);

// UTF-16 units to the host's UTF-8; out needs 3 bytes per unit plus one.
void fat_utf16_to_utf8(const std::uint16_t* units, int count, char* out);

}  // namespace flopgen
