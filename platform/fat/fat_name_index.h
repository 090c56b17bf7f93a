// A directory's name index, so that a name or a run of free slots is found
// without reading the directory through. Only this index's own file reaches
// into it; the volume holds the indexes of its directories in use.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/fat/fat_entries.h"

namespace flopgen {

// One entry of a directory as its walk gives it, by its short slot.
struct fat_indexed_entry {
  std::uint32_t first_slot;
  std::array<std::uint8_t, 11> raw_name;
  std::uint64_t short_key;  // the key hashes of its names; 0 when it
  std::uint64_t long_key;   // answers to no name (a label, a dot entry)
};

// A directory in use, so that a name or a run of free slots is found
// without reading the directory through; kept true by every change made
// to its slots, and gone with the volume, so a volume read afresh starts
// without one; the root's goes when the root is read again after a command.
struct fat_name_index {
  std::map<std::uint32_t, fat_indexed_entry> entries;
  std::unordered_multimap<std::uint64_t, std::uint32_t> slots_by_key;
  std::map<std::array<std::uint8_t, 11>, std::uint32_t> short_name_counts;
  std::set<std::uint32_t> deleted_slots;  // before end_slot
  std::uint32_t end_slot;  // where the walk stops: the first end mark, or the directory's end
};

// The indexes of a volume's directories in use, by first cluster (0 the root).
struct fat_name_indexes {
  std::unordered_map<std::uint32_t, fat_name_index> by_directory;
};

// The directory's index, built by one walk on first use; null when the
// directory cannot be read through, which leaves each call to scan it.
fat_name_index* fat_name_index_of(fat_directory* directory);
// Forgets the directory's index: it disagrees with the directory, a change
// failed half-way, or the directory is gone.
void fat_drop_name_index(fat_directory* directory);

// The first entry, by slot, of those whose names hash as the wanted ones
// that answers to it: 1, 0 when none does, -1 unreadable, -2 when the
// index disagrees with the directory.
int fat_find_indexed(fat_directory* directory, const fat_name_index& index, const fat_wanted_name& wanted,
                     fat_entry* entry);

// The first slot a run of count free slots can start at: a run of deleted
// ones, or the one reaching the end mark, which goes on past it.
std::uint32_t fat_free_run_start(const fat_name_index& index, std::uint32_t count);

// Keeps the directory's index true after its slots [from, to) were written.
void fat_slots_changed(fat_directory* directory, std::uint32_t from, std::uint32_t to);

}  // namespace flopgen
