// The file allocation table's entries, through the sector cache; the
// chains they make, and where a cluster lies on the medium.
#pragma once

#include <cstdint>
#include <vector>

namespace flopgen {

struct fat_volume;
struct fat_geometry;

constexpr std::uint32_t fat_end_of_chain = 0xFFFFFFFF;

bool fat_cluster_valid(const fat_volume* volume, std::uint32_t cluster);
// The sectors of one FAT copy that hold entries; the rest are never used.
std::uint32_t fat_table_sectors_in_use(const fat_geometry& geometry);

// The entry's value; fat_end_of_chain for an end mark, 0 free, anything
// else as stored (callers check validity).
std::uint32_t fat_get(fat_volume* volume, std::uint32_t cluster);
int fat_set(fat_volume* volume, std::uint32_t cluster, std::uint32_t value);
// The next cluster of a chain, or 0 when the chain ends here (an end
// mark, or a value that is no valid cluster).
std::uint32_t fat_next(fat_volume* volume, std::uint32_t cluster);

// Sector pointers kept for the length of one walk over the table, so each
// sector is looked up once rather than per entry, and dirty spans gathered
// to be marked once per sector. A sector is looked up exactly when a plain
// fat_get would have read it, so the medium sees the same reads. Good only
// while nothing drops cached sectors (no flush, no forget) in between.
struct fat_table_walk {
  std::vector<std::uint8_t*> bytes;  // by sector of the first FAT; null until found
  std::vector<std::uint32_t> dirty_from;
  std::vector<std::uint32_t> dirty_to;  // dirty_from == dirty_to: clean
};
void fat_begin_table_walk(const fat_volume* volume, fat_table_walk* walk);
// Marks what the walk changed, as the single stores would have.
void fat_end_table_walk(fat_volume* volume, fat_table_walk* walk);
// fat_get and fat_set through a walk (null: none).
std::uint32_t fat_walk_get(fat_volume* volume, fat_table_walk* walk, std::uint32_t cluster);
int fat_walk_set(fat_volume* volume, fat_table_walk* walk, std::uint32_t cluster, std::uint32_t value);

// Every entry of the first FAT at once, for a pass over the whole table:
// by cluster, what fat_get gives (fat_end_of_chain held as 0xFFFF). Only
// from what the cache holds already; false, and nothing read, unless it
// holds every sector in use, so the medium sees what entry by entry would.
bool fat_take_whole_table(fat_volume* volume, std::vector<std::uint16_t>* entries);
inline std::uint32_t fat_whole_table_entry(const std::vector<std::uint16_t>& entries, std::uint32_t cluster) {
  std::uint32_t value = entries[cluster];
  return value == 0xFFFF ? fat_end_of_chain : value;
}

// A place in a chain, so walking it forward needs no walk from its start.
struct fat_chain_cursor {
  std::uint32_t index;
  std::uint32_t cluster;  // 0: not placed yet
};
// The cluster at index of the chain from first that is length clusters
// long, walked on from the cursor; 0 when the chain is shorter.
std::uint32_t fat_chain_at(fat_volume* volume, std::uint32_t first, std::uint32_t length, std::uint32_t index,
                           fat_chain_cursor* cursor);
long long fat_cluster_offset(const fat_volume* volume, std::uint32_t cluster);
std::uint32_t fat_cluster_first_sector(const fat_volume* volume, std::uint32_t cluster);

}  // namespace flopgen
