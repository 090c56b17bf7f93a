// FAT12 and FAT16 entries, read and written byte by byte through the
// sector cache, so an entry that straddles two sectors needs nothing special;
// the chains they make, and where a cluster lies.
#include "platform/fat/fat_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

// A sector of the first FAT by its index there, through the walk if any.
std::uint8_t* table_sector(fat_volume* volume, fat_table_walk* walk, std::uint32_t index) {
  std::uint32_t sector = volume->geometry.reserved_sectors + index;
  if (walk == nullptr) return fat_sector(volume, sector);
  std::uint8_t*& known = walk->bytes[index];
  if (known == nullptr) known = fat_sector(volume, sector);
  return known;
}

// The two bytes of the first FAT at offset and offset + 1, which may lie in
// two sectors; false when either is outside the table or unreadable.
struct table_pair {
  std::uint32_t sector[2];  // index in the first FAT
  std::uint32_t index[2];
  std::uint8_t* bytes[2];
};

bool find_pair(fat_volume* volume, fat_table_walk* walk, std::uint32_t offset, table_pair* pair) {
  const fat_geometry& g = volume->geometry;
  if (offset + 1 >= g.sectors_per_fat * g.bytes_per_sector) return false;
  // A sector is a power of two bytes (the boot sector is refused
  // otherwise): a shift, not a division, on this path of every entry.
  pair->sector[0] = offset >> std::countr_zero(g.bytes_per_sector);
  pair->index[0] = offset & (g.bytes_per_sector - 1);
  pair->bytes[0] = table_sector(volume, walk, pair->sector[0]);
  if (pair->bytes[0] == nullptr) return false;
  // Most entries lie within one sector: one lookup serves both bytes.
  if (pair->index[0] + 1 < g.bytes_per_sector) {
    pair->sector[1] = pair->sector[0];
    pair->index[1] = pair->index[0] + 1;
    pair->bytes[1] = pair->bytes[0];
    return true;
  }
  pair->sector[1] = pair->sector[0] + 1;
  pair->index[1] = 0;
  pair->bytes[1] = table_sector(volume, walk, pair->sector[1]);
  return pair->bytes[1] != nullptr;
}

std::uint32_t pair_word(const table_pair& pair) {
  return static_cast<std::uint32_t>(pair.bytes[0][pair.index[0]] | pair.bytes[1][pair.index[1]] << 8);
}

void note_dirty(fat_volume* volume, fat_table_walk* walk, std::uint32_t sector, std::uint32_t index) {
  if (walk == nullptr) {
    fat_mark_dirty(volume, volume->geometry.reserved_sectors + sector, index, index + 1);
    return;
  }
  std::uint32_t& from = walk->dirty_from[sector];
  std::uint32_t& to = walk->dirty_to[sector];
  if (from == to) {
    from = index;
    to = index + 1;
  } else {
    from = std::min(from, index);
    to = std::max(to, index + 1);
  }
}

void store_pair(fat_volume* volume, fat_table_walk* walk, const table_pair& pair, std::uint32_t word) {
  for (int half = 0; half < 2; ++half) {
    std::uint8_t value = static_cast<std::uint8_t>(word >> (8 * half));
    std::uint8_t* byte = pair.bytes[half] + pair.index[half];
    if (*byte == value) continue;
    *byte = value;
    note_dirty(volume, walk, pair.sector[half], pair.index[half]);
  }
}

std::uint32_t end_mark(const fat_volume* volume) { return volume->geometry.fat_bits == 12 ? fat12_end_mark : fat16_end_mark; }

bool allocated_unwritten(const fat_volume* volume, std::uint32_t cluster) {
  return cluster < volume->allocated_unwritten.size() && volume->allocated_unwritten[cluster];
}

// An end mark of any kind is held as 0xFFFF, which no other value reaches.
std::uint16_t held_value(std::uint32_t value, std::uint32_t end_marks) {
  return static_cast<std::uint16_t>(value >= end_marks ? 0xFFFF : value);
}

// The little-endian word at bytes, in one load where the host is little-endian too.
std::uint32_t word_at(const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint16_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8);
}

// Two entries in every three bytes. Each entry's second byte lies before
// limit, as it does for every entry of a FAT sized for its clusters; the
// returned count are unpacked.
std::size_t unpack_fat12(const std::uint8_t* bytes, std::size_t limit, std::uint16_t* out, std::size_t count) {
  std::size_t cluster = 0;
  for (; cluster < count && cluster + cluster / 2 + 1 < limit; ++cluster) {
    std::uint32_t word = word_at(bytes + cluster + cluster / 2);
    out[cluster] = held_value((cluster & 1) != 0 ? word >> 4 : word & fat12_entry_mask, fat12_end_marks);
  }
  return cluster;
}

std::size_t unpack_fat16(const std::uint8_t* bytes, std::size_t limit, std::uint16_t* out, std::size_t count) {
  count = std::min(count, limit / 2);
  for (std::size_t cluster = 0; cluster < count; ++cluster) out[cluster] = held_value(word_at(bytes + 2 * cluster), fat16_end_marks);
  return count;
}

}  // namespace

void fat_begin_table_walk(const fat_volume* volume, fat_table_walk* walk) {
  std::uint32_t sectors = volume->geometry.sectors_per_fat;
  walk->bytes.assign(sectors, nullptr);
  walk->dirty_from.assign(sectors, 0);
  walk->dirty_to.assign(sectors, 0);
}

// Marks what the walk changed, as the single stores would have.
void fat_end_table_walk(fat_volume* volume, fat_table_walk* walk) {
  for (std::uint32_t at = 0; at < walk->bytes.size(); ++at) {
    if (walk->dirty_from[at] == walk->dirty_to[at]) continue;
    fat_mark_dirty(volume, volume->geometry.reserved_sectors + at, walk->dirty_from[at], walk->dirty_to[at]);
    walk->dirty_from[at] = walk->dirty_to[at] = 0;
  }
}

std::uint32_t fat_walk_get(fat_volume* volume, fat_table_walk* walk, std::uint32_t cluster) {
  bool twelve = volume->geometry.fat_bits == 12;
  table_pair pair;
  // An unreadable entry ends the chain: nothing is followed into the unknown.
  if (!find_pair(volume, walk, twelve ? cluster * 3 / 2 : cluster * 2, &pair)) return fat_end_of_chain;
  std::uint32_t word = pair_word(pair);
  std::uint32_t value = !twelve ? word : (cluster & 1) != 0 ? word >> 4 : word & fat12_entry_mask;
  if (value >= (twelve ? fat12_end_marks : fat16_end_marks)) return fat_end_of_chain;
  return value;
}

int fat_walk_set(fat_volume* volume, fat_table_walk* walk, std::uint32_t cluster, std::uint32_t value) {
  if (!fat_cluster_valid(volume, cluster)) return -1;
  if (value == fat_end_of_chain) value = end_mark(volume);
  bool twelve = volume->geometry.fat_bits == 12;
  table_pair pair;
  if (!find_pair(volume, walk, twelve ? cluster * 3 / 2 : cluster * 2, &pair)) return -1;
  if (fat_cluster_valid(volume, value) && allocated_unwritten(volume, value) && !allocated_unwritten(volume, cluster)) {
    volume->link_sectors.insert(pair.sector[0]);
    volume->link_sectors.insert(pair.sector[1]);
  }
  std::uint32_t word = value & 0xFFFF;
  if (twelve) {
    std::uint32_t old = pair_word(pair);
    word = (cluster & 1) != 0 ? (old & 0x000F) | (value & fat12_entry_mask) << 4 : (old & 0xF000) | (value & fat12_entry_mask);
  }
  store_pair(volume, walk, pair, word);
  return 0;
}

bool fat_take_whole_table(fat_volume* volume, std::vector<std::uint16_t>* entries) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t sectors = fat_table_sectors_in_use(g);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sectors) * g.bytes_per_sector);
  auto cached = volume->cache.lower_bound(g.reserved_sectors);
  for (std::uint32_t index = 0; index < sectors; ++index, ++cached) {
    if (cached == volume->cache.end() || cached->first != g.reserved_sectors + index) return false;
    std::memcpy(bytes.data() + static_cast<std::size_t>(index) * g.bytes_per_sector, cached->second.bytes.get(), g.bytes_per_sector);
  }
  // As find_pair: an entry whose second byte lies past the FAT ends its chain.
  std::size_t limit = std::min<std::size_t>(bytes.size(), std::size_t{g.sectors_per_fat} * g.bytes_per_sector);
  entries->resize(std::size_t{g.cluster_count} + 2);
  std::uint16_t* out = entries->data();
  std::size_t count = entries->size();
  std::size_t unpacked = g.fat_bits == 12 ? unpack_fat12(bytes.data(), limit, out, count) : unpack_fat16(bytes.data(), limit, out, count);
  for (std::size_t cluster = unpacked; cluster < count; ++cluster) out[cluster] = 0xFFFF;
  return true;
}

bool fat_cluster_valid(const fat_volume* volume, std::uint32_t cluster) {
  return cluster >= 2 && cluster <= volume->geometry.cluster_count + 1;
}

std::uint32_t fat_table_sectors_in_use(const fat_geometry& g) {
  std::uint64_t bytes = (std::uint64_t{g.cluster_count} + 2) * static_cast<std::uint32_t>(g.fat_bits) / 8 + 1;
  std::uint64_t sectors = (bytes + g.bytes_per_sector - 1) / g.bytes_per_sector;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(g.sectors_per_fat, sectors));
}

std::uint32_t fat_get(fat_volume* volume, std::uint32_t cluster) { return fat_walk_get(volume, nullptr, cluster); }

int fat_set(fat_volume* volume, std::uint32_t cluster, std::uint32_t value) {
  return fat_walk_set(volume, nullptr, cluster, value);
}

std::uint32_t fat_next(fat_volume* volume, std::uint32_t cluster) {
  std::uint32_t value = fat_get(volume, cluster);
  return fat_cluster_valid(volume, value) ? value : 0;
}

std::uint32_t fat_chain_at(fat_volume* volume, std::uint32_t first, std::uint32_t length, std::uint32_t index,
                           fat_chain_cursor* cursor) {
  if (index >= length) return 0;
  if (index < cursor->index || cursor->cluster == 0) *cursor = {0, first};
  while (cursor->index < index) {
    std::uint32_t next = fat_next(volume, cursor->cluster);
    if (next == 0) return 0;
    *cursor = {cursor->index + 1, next};
  }
  return cursor->cluster;
}

std::uint32_t fat_cluster_first_sector(const fat_volume* volume, std::uint32_t cluster) {
  const fat_geometry& g = volume->geometry;
  return g.data_first_sector + (cluster - 2) * g.sectors_per_cluster;
}

long long fat_cluster_offset(const fat_volume* volume, std::uint32_t cluster) {
  return static_cast<long long>(fat_cluster_first_sector(volume, cluster)) * volume->geometry.bytes_per_sector;
}

}  // namespace flopgen
