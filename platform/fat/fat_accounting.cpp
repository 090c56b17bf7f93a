// What the volume knows of its clusters beyond the FAT's entries: how many
// are free, how many entries and links name each, which hold directories
// and which entry owns each directory. Taken stock of on first need, and
// kept true as clusters are handed out and let go.
#include "platform/fat/fat_accounting.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_directory_reads.h"
#include "platform/fat/fat_entries.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_services.h"
#include "platform/fat/fat_store.h"
#include "platform/fat/fat_survey.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

// Enough for a root directory of 512 entries; a larger one is read as used.
constexpr std::uint32_t root_read_ahead_sectors = 32;

constexpr std::uint8_t references_kept = 0xFF;

// The rest of the first FAT's entries and of the root: the free count and
// the directory index read them through anyway.
void read_tables_past_starts(fat_volume* volume) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t table = fat_table_sectors_in_use(g);
  if (table > 1) fat_read_ahead(volume, g.reserved_sectors + 1, table - 1);
  std::uint32_t root = std::min(g.root_sector_count, root_read_ahead_sectors);
  if (root > 1) fat_read_ahead(volume, g.root_first_sector + 1, root - 1);
}

void note_reference(fat_volume* volume, fat_table_walk* walk, std::uint32_t cluster) {
  if (!fat_cluster_valid(volume, cluster) || cluster >= volume->references.size()) return;
  std::uint8_t& count = volume->references[cluster];
  if (count < references_kept) count += 1;
  if (fat_walk_get(volume, walk, cluster) == 0 && cluster < volume->pointed_into.size()) volume->pointed_into[cluster] = true;
}

// fat_count_table's pass, over the table taken whole: most entries of a
// volume not full are free, and cost a compare each.
std::uint32_t count_whole_table(fat_volume* volume, const std::vector<std::uint16_t>& entries) {
  std::uint32_t free = 0;
  std::uint32_t last = volume->geometry.cluster_count + 1;
  for (std::uint32_t cluster = 2; cluster <= last; ++cluster) {
    std::uint32_t value = fat_whole_table_entry(entries, cluster);
    if (value == 0) {
      free += 1;
      continue;
    }
    if (value < 2 || value > last) continue;
    std::uint8_t& count = volume->references[value];
    if (count < references_kept) count += 1;
    if (entries[value] == 0) volume->pointed_into[value] = true;
  }
  return free;
}

// Lets go of one name of cluster; true when nothing else names it now.
bool drop_reference(fat_volume* volume, std::uint32_t cluster) {
  if (cluster >= volume->references.size()) return true;
  std::uint8_t& count = volume->references[cluster];
  if (count == references_kept) return false;
  if (count > 0) count -= 1;
  return count == 0;
}

std::uint32_t chain_length_claimed(fat_volume* volume, std::uint32_t first, std::vector<bool>* claimed) {
  std::uint32_t length = 0;
  // A cluster the FAT calls free belongs to no chain: the allocator would hand it out.
  for (std::uint32_t cluster = first;
       fat_cluster_valid(volume, cluster) && !(*claimed)[cluster] && fat_get(volume, cluster) != 0;
       cluster = fat_next(volume, cluster)) {
    (*claimed)[cluster] = true;
    length += 1;
  }
  return length;
}

// Every live entry holds its first cluster from the allocator, whether a
// listing shows it or not. A dot entry only names its directory or the
// parent, which their own entries hold, unless the cluster is free.
void note_entry_reference(fat_volume* volume, const fat_entry& entry) {
  if (!fat_cluster_valid(volume, entry.first_cluster)) return;
  if (fat_is_dot_entry(entry) && fat_get(volume, entry.first_cluster) != 0) return;
  note_reference(volume, nullptr, entry.first_cluster);
}

// The first free cluster from the hint on, marked end of chain and linked
// after `after` (0: none); 0 when there is none or the table fails.
std::uint32_t allocate_one(fat_volume* volume, fat_table_walk* walk, std::uint32_t after) {
  std::uint32_t count = volume->geometry.cluster_count;
  std::uint32_t start = fat_cluster_valid(volume, volume->next_free_hint) ? volume->next_free_hint : 2;
  for (std::uint32_t step = 0; step < count; ++step) {
    // From the hint to the last cluster, then on from 2.
    std::uint32_t cluster = start + step > count + 1 ? start + step - count : start + step;
    if (fat_walk_get(volume, walk, cluster) != 0) continue;
    if (cluster < volume->pointed_into.size() && volume->pointed_into[cluster]) continue;
    if (volume->allocated_unwritten.empty()) volume->allocated_unwritten.assign(count + 2, false);
    volume->allocated_unwritten[cluster] = true;
    volume->table_first = true;
    if (fat_walk_set(volume, walk, cluster, fat_end_of_chain) != 0) return 0;
    if (after != 0 && fat_walk_set(volume, walk, after, cluster) != 0) {
      fat_walk_set(volume, walk, cluster, 0);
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

// Whether there is a free cluster to hand out, the pending frees applied
// first when only they can make one.
bool any_free(fat_volume* volume) {
  if (volume->free_clusters == 0 && !volume->pending_frees.empty()) fat_flush(volume);
  return volume->free_clusters != 0;
}

}  // namespace

// Counting and indexing read the whole FAT and every directory, which a
// volume that only changes its label never needs; so they wait for the
// first use that does. Counted means the references are there.
void fat_need_accounting(fat_volume* volume) {
  if (!volume->references.empty()) return;
  read_tables_past_starts(volume);
  fat_read_directories_ahead(volume);
  volume->free_clusters = fat_count_table(volume);
  fat_index_directories(volume);
  if (volume->writable) fat_survey_for_repair(volume);
}

bool fat_damage_notice(fat_volume* volume, char* text, std::size_t size) {
  fat_need_accounting(volume);
  // A writable volume was surveyed with the accounting.
  if (!volume->writable) fat_survey_for_repair(volume);
  if (!volume->damaged) return false;
  fat_damage_text(volume, text, size);
  return true;
}

std::uint32_t fat_count_table(fat_volume* volume) {
  volume->pointed_into.assign(volume->geometry.cluster_count + 2, false);
  volume->references.assign(volume->geometry.cluster_count + 2, 0);
  std::vector<std::uint16_t> entries;
  if (fat_take_whole_table(volume, &entries)) return count_whole_table(volume, entries);
  std::uint32_t free = 0;
  fat_table_walk walk;
  fat_begin_table_walk(volume, &walk);
  for (std::uint32_t cluster = 2; cluster <= volume->geometry.cluster_count + 1; ++cluster) {
    std::uint32_t value = fat_walk_get(volume, &walk, cluster);
    if (value == 0) free += 1;
    note_reference(volume, &walk, value);
  }
  return free;
}

void fat_index_directories(fat_volume* volume) {
  volume->directories.clear();
  std::vector<bool> claimed(volume->geometry.cluster_count + 2, false);
  std::deque<std::uint32_t> waiting{0};
  while (!waiting.empty()) {
    std::uint32_t parent = waiting.front();
    waiting.pop_front();
    fat_directory directory;
    if (!fat_open_known_directory(volume, parent, &directory)) continue;
    std::uint32_t slot = 0;
    fat_entry entry;
    for (int found; (found = fat_next_entry(&directory, &slot, &entry)) != 0;) {
      // What lies under a sector that cannot be read is not known.
      if (found < 0) {
        fat_note_unreadable_directory(&directory, slot);
        break;
      }
      note_entry_reference(volume, entry);
      if ((entry.attributes & (fat_attribute_directory | fat_attribute_label)) != fat_attribute_directory) continue;
      if (fat_is_dot_entry(entry) || !fat_cluster_valid(volume, entry.first_cluster)) continue;
      if (claimed[entry.first_cluster]) continue;
      std::uint32_t length = chain_length_claimed(volume, entry.first_cluster, &claimed);
      volume->directories[entry.first_cluster] = {parent, entry.slot, length};
      waiting.push_back(entry.first_cluster);
    }
  }
  volume->directory_clusters = std::move(claimed);
}

bool fat_owns_directory(const fat_volume* volume, std::uint32_t parent, const fat_entry& entry) {
  auto known = volume->directories.find(entry.first_cluster);
  return known != volume->directories.end() && known->second.parent_cluster == parent && known->second.slot == entry.slot;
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

std::uint32_t fat_allocate_after(fat_volume* volume, std::uint32_t after) {
  fat_need_accounting(volume);
  return any_free(volume) ? allocate_one(volume, nullptr, after) : 0;
}

std::uint32_t fat_allocate_fresh_run(fat_volume* volume, std::uint32_t after, std::uint32_t wanted,
                                     std::uint32_t* first, std::uint32_t* last) {
  fat_need_accounting(volume);
  fat_table_walk walk;
  fat_begin_table_walk(volume, &walk);
  std::uint32_t added = 0;
  for (; added < wanted; ++added) {
    if (volume->free_clusters == 0) {
      // The flush writes the table: what the walk changed must be marked.
      fat_end_table_walk(volume, &walk);
      if (!any_free(volume)) break;
      fat_begin_table_walk(volume, &walk);
    }
    std::uint32_t cluster = allocate_one(volume, &walk, after);
    if (cluster == 0) break;
    fat_store_mark_fresh(volume, cluster);
    if (added == 0) *first = cluster;
    *last = cluster;
    after = cluster;
  }
  fat_end_table_walk(volume, &walk);
  return added;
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

}  // namespace flopgen
