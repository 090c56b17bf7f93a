// FAT12 and FAT16 entries, read and written byte by byte through the
// sector cache, so an entry that straddles two sectors needs nothing special.
#include <algorithm>

#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

// The two bytes of the first FAT at offset and offset + 1, which may lie in
// two sectors; false when either is outside the table or unreadable.
struct table_pair {
  std::uint32_t sector[2];
  std::uint32_t index[2];
  std::uint8_t* bytes[2];
};

bool find_pair(fat_volume* volume, std::uint32_t offset, table_pair* pair) {
  const fat_geometry& g = volume->geometry;
  if (offset + 1 >= g.sectors_per_fat * g.bytes_per_sector) return false;
  pair->sector[0] = g.reserved_sectors + offset / g.bytes_per_sector;
  pair->index[0] = offset % g.bytes_per_sector;
  pair->bytes[0] = fat_sector(volume, pair->sector[0]);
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
  pair->bytes[1] = fat_sector(volume, pair->sector[1]);
  return pair->bytes[1] != nullptr;
}

std::uint32_t pair_word(const table_pair& pair) {
  return static_cast<std::uint32_t>(pair.bytes[0][pair.index[0]] | pair.bytes[1][pair.index[1]] << 8);
}

void store_pair(fat_volume* volume, const table_pair& pair, std::uint32_t word) {
  for (int half = 0; half < 2; ++half) {
    std::uint8_t value = static_cast<std::uint8_t>(word >> (8 * half));
    std::uint8_t* byte = pair.bytes[half] + pair.index[half];
    if (*byte == value) continue;
    *byte = value;
    fat_mark_dirty(volume, pair.sector[half], pair.index[half], pair.index[half] + 1);
  }
}

std::uint32_t end_mark(const fat_volume* volume) { return volume->geometry.fat_bits == 12 ? fat12_end_mark : fat16_end_mark; }

constexpr std::uint8_t references_kept = 0xFF;

// Lets go of one name of cluster; true when nothing else names it now.
bool drop_reference(fat_volume* volume, std::uint32_t cluster) {
  if (cluster >= volume->references.size()) return true;
  std::uint8_t& count = volume->references[cluster];
  if (count == references_kept) return false;
  if (count > 0) count -= 1;
  return count == 0;
}

}  // namespace

bool fat_cluster_valid(const fat_volume* volume, std::uint32_t cluster) {
  return cluster >= 2 && cluster <= volume->geometry.cluster_count + 1;
}

std::uint32_t fat_table_sectors_in_use(const fat_geometry& g) {
  std::uint64_t bytes = (std::uint64_t{g.cluster_count} + 2) * static_cast<std::uint32_t>(g.fat_bits) / 8 + 1;
  std::uint64_t sectors = (bytes + g.bytes_per_sector - 1) / g.bytes_per_sector;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(g.sectors_per_fat, sectors));
}

std::uint32_t fat_get(fat_volume* volume, std::uint32_t cluster) {
  bool twelve = volume->geometry.fat_bits == 12;
  table_pair pair;
  // An unreadable entry ends the chain: nothing is followed into the unknown.
  if (!find_pair(volume, twelve ? cluster * 3 / 2 : cluster * 2, &pair)) return fat_end_of_chain;
  std::uint32_t word = pair_word(pair);
  std::uint32_t value = !twelve ? word : (cluster & 1) != 0 ? word >> 4 : word & fat12_entry_mask;
  if (value >= (twelve ? fat12_end_marks : fat16_end_marks)) return fat_end_of_chain;
  return value;
}

int fat_set(fat_volume* volume, std::uint32_t cluster, std::uint32_t value) {
  if (!fat_cluster_valid(volume, cluster)) return -1;
  if (value == fat_end_of_chain) value = end_mark(volume);
  bool twelve = volume->geometry.fat_bits == 12;
  table_pair pair;
  if (!find_pair(volume, twelve ? cluster * 3 / 2 : cluster * 2, &pair)) return -1;
  std::uint32_t word = value & 0xFFFF;
  if (twelve) {
    std::uint32_t old = pair_word(pair);
    word = (cluster & 1) != 0 ? (old & 0x000F) | (value & fat12_entry_mask) << 4 : (old & 0xF000) | (value & fat12_entry_mask);
  }
  store_pair(volume, pair, word);
  return 0;
}

std::uint32_t fat_next(fat_volume* volume, std::uint32_t cluster) {
  std::uint32_t value = fat_get(volume, cluster);
  return fat_cluster_valid(volume, value) ? value : 0;
}

std::uint32_t fat_allocate_after(fat_volume* volume, std::uint32_t after) {
  fat_need_accounting(volume);
  if (volume->free_clusters == 0 && !volume->pending_frees.empty()) fat_flush(volume);
  if (volume->free_clusters == 0) return 0;
  std::uint32_t count = volume->geometry.cluster_count;
  std::uint32_t start = fat_cluster_valid(volume, volume->next_free_hint) ? volume->next_free_hint : 2;
  for (std::uint32_t step = 0; step < count; ++step) {
    std::uint32_t cluster = 2 + (start - 2 + step) % count;
    if (fat_get(volume, cluster) != 0) continue;
    if (cluster < volume->pointed_into.size() && volume->pointed_into[cluster]) continue;
    if (fat_set(volume, cluster, fat_end_of_chain) != 0) return 0;
    if (after != 0 && fat_set(volume, after, cluster) != 0) {
      fat_set(volume, cluster, 0);
      return 0;
    }
    volume->free_clusters -= 1;
    volume->next_free_hint = cluster + 1;
    if (cluster < volume->references.size()) volume->references[cluster] = 1;  // the link, or the entry to come
    return cluster;
  }
  volume->free_clusters = 0;
  return 0;
}

bool fat_is_directory_cluster(fat_volume* volume, std::uint32_t cluster) {
  fat_need_accounting(volume);
  return cluster < volume->directory_clusters.size() && volume->directory_clusters[cluster];
}

bool fat_chain_is_shared(fat_volume* volume, std::uint32_t first, std::uint32_t length) {
  fat_need_accounting(volume);
  std::uint32_t cluster = first;
  for (std::uint32_t index = 0; index < length && fat_cluster_valid(volume, cluster); ++index) {
    if (cluster < volume->references.size() && volume->references[cluster] > 1) return true;
    cluster = fat_next(volume, cluster);
  }
  return false;
}

void fat_note_reference(fat_volume* volume, std::uint32_t cluster) {
  if (!fat_cluster_valid(volume, cluster) || cluster >= volume->references.size()) return;
  std::uint8_t& count = volume->references[cluster];
  if (count < references_kept) count += 1;
  if (fat_get(volume, cluster) == 0 && cluster < volume->pointed_into.size()) volume->pointed_into[cluster] = true;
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

void fat_free_chain_later(fat_volume* volume, std::uint32_t first, bool of_directory) {
  fat_need_accounting(volume);
  // The chain as it is now: by the flush its free clusters may be another
  // file's, and walking it then would free them under that file.
  std::uint32_t cluster = first;
  for (std::uint32_t steps = 0; fat_cluster_valid(volume, cluster) && steps < volume->geometry.cluster_count; ++steps) {
    // Named by another entry or chain as well (a cross-link, a loop): from
    // here on the chain is that one's.
    if (!drop_reference(volume, cluster)) break;
    if (fat_get(volume, cluster) == 0) break;
    if (!of_directory && fat_is_directory_cluster(volume, cluster)) break;
    volume->pending_frees.push_back(cluster);
    cluster = fat_next(volume, cluster);
  }
}

std::uint32_t fat_cluster_first_sector(const fat_volume* volume, std::uint32_t cluster) {
  const fat_geometry& g = volume->geometry;
  return g.data_first_sector + (cluster - 2) * g.sectors_per_cluster;
}

long long fat_cluster_offset(const fat_volume* volume, std::uint32_t cluster) {
  return static_cast<long long>(fat_cluster_first_sector(volume, cluster)) * volume->geometry.bytes_per_sector;
}

}  // namespace flopgen
