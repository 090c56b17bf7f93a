// A directory read: the fixed root or a cluster chain, as slots of 32
// bytes through the sector cache, and the entries they hold, long names
// assembled. Reading takes no stock of the volume (fat_directory.h's open
// does), so the stock-taking itself reads through these.
#pragma once

#include <cstdint>

#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_names.h"
#include "platform/fat/fat_table.h"

namespace flopgen {

struct fat_volume;

struct fat_directory {
  fat_volume* volume;
  std::uint32_t first_cluster;  // 0: the root
  std::uint32_t chain_length;   // clusters the chain may be followed for
  fat_chain_cursor cursor;
};

struct fat_entry {
  std::uint32_t slot;        // the short entry
  std::uint32_t first_slot;  // its first long-name slot, or slot
  std::uint8_t raw_name[fat_entry_name.size];
  std::uint8_t attributes;
  std::uint8_t case_flags;   // fat_case_lower_base, fat_case_lower_extension
  std::uint32_t time;
  std::uint32_t date;
  std::uint32_t first_cluster;
  std::uint32_t size;
  char short_name[13];
  char long_name[fat_long_name_units * 3 + 1];  // "" when none
  bool dot;  // a subdirectory's own "." (slot 0) or ".." (slot 1)
};

// What DOS can number.
constexpr std::uint32_t fat_slots_per_directory_limit = 65536;

// A directory the volume knows: the root, or one whose owner and chain the
// stock-taking recorded; false (errno ENOENT) otherwise.
bool fat_open_known_directory(fat_volume* volume, std::uint32_t first_cluster, fat_directory* directory);

// The 32 bytes of a slot in the cache, its sector in *sector; null past the
// end of the directory, or with *failed set when it cannot be read.
std::uint8_t* fat_slot(fat_directory* directory, std::uint32_t slot, std::uint32_t* sector, bool* failed);

// 1 with the next live entry from *slot on (*slot then just past it),
// 0 at the end, -1 when the directory cannot be read.
int fat_next_entry(fat_directory* directory, std::uint32_t* slot, fat_entry* entry);
// fat_next_entry, the walk ending at limit.
int fat_next_entry_before(fat_directory* directory, std::uint32_t* slot, std::uint32_t limit, fat_entry* entry);

// Whether the entry is the "." or ".." of a subdirectory: all eleven bytes
// so, a directory, in its own slot of a subdirectory.
bool fat_is_dot_entry(const fat_entry& entry);
// A name that starts as "." or ".." does, on an entry that is no dot entry:
// readers would take it for one, so the volume is damaged.
bool fat_is_false_dot_entry(const fat_entry& entry);

// A name asked for, raw (an 8.3 name in code page 437 is found by its own
// bytes) and as the long name it comes to.
struct fat_wanted_name {
  const char* raw;
  char converted[fat_long_name_units * 3 + 1];
};
void fat_take_wanted(const char* name, fat_wanted_name* wanted);
// Whether the entry holds the one name the wanted one comes to on the
// volume: case, trailing dots and spaces, and its alias all lead there.
bool fat_answers_to(const fat_entry& entry, const fat_wanted_name& wanted);

}  // namespace flopgen
