// Directories: the fixed root and cluster-chained subdirectories, read as
// slots of 32 bytes through the sector cache, with long names assembled.
#pragma once

#include <cstdint>

#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_names.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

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
};

// false (errno ENOENT) when first_cluster is no directory the volume knows.
bool fat_open_directory(fat_volume* volume, std::uint32_t first_cluster, fat_directory* directory);

// The 32 bytes of a slot in the cache, its sector in *sector; null past the
// end of the directory, or with *failed set when it cannot be read.
std::uint8_t* fat_slot(fat_directory* directory, std::uint32_t slot, std::uint32_t* sector, bool* failed);

// 1 with the next live entry from *slot on (*slot then just past it),
// 0 at the end, -1 when the directory cannot be read.
int fat_next_entry(fat_directory* directory, std::uint32_t* slot, fat_entry* entry);

// The entry a name comes to: by its short or long name, ignoring case and
// trailing dots and spaces, the name converted as fat_plan_name stores it;
// labels and the dot entries never match. 1 found, 0 not there, -1 unreadable.
int fat_find_entry(fat_directory* directory, const char* name, fat_entry* entry);

// A new entry for host_name (with a long name and alias where needed),
// size 0 and no clusters. 0, or -1 with errno: EINVAL for a name FAT cannot
// hold, EEXIST, ENOSPC when the directory is full, EIO.
int fat_add_entry(fat_directory* directory, const char* host_name, std::uint8_t attributes, fat_entry* entry);

// Writes the short entry's attributes, stamp, first cluster and size back.
int fat_store_entry(fat_directory* directory, const fat_entry& entry);
// Marks the entry and its long-name slots deleted.
int fat_delete_entry(fat_directory* directory, const fat_entry& entry);
// True when nothing but the dot entries is left (false also when unreadable).
bool fat_directory_is_empty(fat_directory* directory);

// Keeps what is known of the directory's names true after slots
// [from, to) were written other than through the calls above.
void fat_slots_changed(fat_directory* directory, std::uint32_t from, std::uint32_t to);

// Whether a raw name is the "." or ".." of a subdirectory.
bool fat_is_dot_entry(const std::uint8_t* raw);

// Whether the subdirectory entry at slot of parent is the one that owns
// the directory it names (so loops and cross-links are never entered).
bool fat_owns_directory(const fat_volume* volume, std::uint32_t parent, const fat_entry& entry);

// Learns every directory's owner and chain; run once at mount.
void fat_index_directories(fat_volume* volume);

// The stamp now, for entries written now; SOURCE_DATE_EPOCH's when set.
void fat_stamp_now(std::uint32_t* date, std::uint32_t* time);

}  // namespace flopgen
