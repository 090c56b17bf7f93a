// The ordered flush: what the cache and the store hold goes out in the
// order that keeps a crash harmless, each phase synced before the next.
// Only the first FAT is cached; every write of it goes to each copy, so
// the copies stay equal.
#include "platform/fat/fat_services.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_directory_order.h"
#include "platform/fat/fat_store.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

bool in_first_fat(const fat_volume* volume, std::uint32_t sector) {
  const fat_geometry& g = volume->geometry;
  return sector >= g.reserved_sectors && sector < g.reserved_sectors + g.sectors_per_fat;
}

// Writes whole sectors from first_sector on to the first FAT's place and
// each copy's, or just once, through the joiner (none: as they come). A span that is a whole table goes to all the
// copies in one write, as they lie side by side.
int write_span(fat_volume* volume, fat_request_joiner* joiner, std::uint32_t first_sector, std::uint32_t sectors,
               const std::uint8_t* bytes) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t size = g.bytes_per_sector;
  bool table = in_first_fat(volume, first_sector);
  if (table && first_sector == g.reserved_sectors && sectors == g.sectors_per_fat && g.fat_count > 1) {
    std::vector<std::uint8_t> copies;
    for (std::uint32_t copy = 0; copy < g.fat_count; ++copy) copies.insert(copies.end(), bytes, bytes + sectors * size);
    return fat_joined_write(volume, joiner, fat_sector_offset(volume, first_sector), copies.data(),
                            static_cast<std::uint32_t>(copies.size()));
  }
  std::uint32_t copies = table ? g.fat_count : 1;
  for (std::uint32_t copy = 0; copy < copies; ++copy) {
    long long at = fat_sector_offset(volume, first_sector + copy * g.sectors_per_fat);
    if (fat_joined_write(volume, joiner, at, bytes, sectors * size) != 0) return -1;
  }
  return 0;
}

bool is_dirty(const fat_cached_sector& cached) { return cached.dirty_from != cached.dirty_to; }

void mark_clean(fat_cached_sector* cached) {
  cached->dirty_from = cached->dirty_to = 0;
  cached->before_table = false;
}

// Which writes of a flush a cached sector goes out with.
enum class flush_phase { with_data, table, directories };

flush_phase phase_of(const fat_volume* volume, std::uint32_t sector, const fat_cached_sector& cached) {
  if (in_first_fat(volume, sector)) return flush_phase::table;
  return cached.before_table ? flush_phase::with_data : flush_phase::directories;
}

// Dirty sectors of the phase that lie side by side go out as one write,
// ascending; a sector stays dirty until its write succeeded.
int write_dirty(fat_volume* volume, flush_phase phase, fat_request_joiner* joiner) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  std::vector<std::uint8_t> joined;
  for (auto at = volume->cache.begin(); at != volume->cache.end(); ++at) {
    if (!is_dirty(at->second) || phase_of(volume, at->first, at->second) != phase) continue;
    auto first = at;
    joined.assign(at->second.bytes.get(), at->second.bytes.get() + size);
    for (auto next = std::next(at); next != volume->cache.end(); ++next) {
      bool meets = next->first == at->first + 1 && is_dirty(next->second) &&
                   phase_of(volume, next->first, next->second) == phase;
      if (!meets) break;
      joined.insert(joined.end(), next->second.bytes.get(), next->second.bytes.get() + size);
      at = next;
    }
    if (write_span(volume, joiner, first->first, static_cast<std::uint32_t>(joined.size() / size), joined.data()) != 0) {
      return -1;
    }
    for (auto done = first; done != std::next(at); ++done) {
      // A directory's sector keeps what the medium now holds (a FAT's needs none).
      if (done->first >= volume->geometry.root_first_sector) {
        if (!done->second.medium) done->second.medium = std::make_unique<std::uint8_t[]>(size);
        std::memcpy(done->second.medium.get(), done->second.bytes.get(), size);
      }
      mark_clean(&done->second);
    }
  }
  return 0;
}

// The directories' sectors, staged as their long names need.
int write_directories(fat_volume* volume, fat_request_joiner* joiner) {
  std::vector<std::uint32_t> sectors;
  for (const auto& [sector, cached] : volume->cache) {
    if (is_dirty(cached) && phase_of(volume, sector, cached) == flush_phase::directories) sectors.push_back(sector);
  }
  return fat_write_directories(volume, sectors, joiner);
}

// A directory on its way out needs none of its own changes on the medium:
// the entry that names it goes first, and its clusters are freed after.
void drop_changes_of_freed_directories(fat_volume* volume) {
  std::uint32_t per_cluster = volume->geometry.sectors_per_cluster;
  for (std::uint32_t cluster : volume->pending_frees) {
    if (cluster >= volume->directory_clusters.size() || !volume->directory_clusters[cluster]) continue;
    std::uint32_t first = fat_cluster_first_sector(volume, cluster);
    for (auto at = volume->cache.lower_bound(first); at != volume->cache.end() && at->first < first + per_cluster; ++at) {
      mark_clean(&at->second);
    }
  }
}

void apply_pending_frees(fat_volume* volume) {
  std::vector<std::uint32_t> clusters;
  clusters.swap(volume->pending_frees);
  for (std::uint32_t cluster : clusters) {
    // Listed twice (a loop, a cross-link) or already free: nothing to do.
    if (fat_get(volume, cluster) == 0) continue;
    fat_set(volume, cluster, 0);
    volume->free_clusters += 1;
    if (cluster < volume->directory_clusters.size()) volume->directory_clusters[cluster] = false;
    // A freed directory cluster must not be read back from the cache.
    fat_forget_sectors(volume, fat_cluster_first_sector(volume, cluster), volume->geometry.sectors_per_cluster);
  }
}


// Writes the first FAT's sectors [first, last] that are (or are not)
// link sectors, each run of them to every copy.
int write_table_sectors(fat_volume* volume, fat_request_joiner* joiner, std::uint32_t first, std::uint32_t last, bool links) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  std::uint32_t base = volume->geometry.reserved_sectors;
  std::vector<std::uint8_t> joined;
  for (std::uint32_t sector = first; sector <= last;) {
    if ((volume->link_sectors.count(sector - base) != 0) != links) {
      ++sector;
      continue;
    }
    std::uint32_t run_start = sector;
    joined.clear();
    for (; sector <= last && (volume->link_sectors.count(sector - base) != 0) == links; ++sector) {
      const std::uint8_t* bytes = fat_sector(volume, sector);
      if (bytes == nullptr) return -1;
      joined.insert(joined.end(), bytes, bytes + size);
    }
    if (write_span(volume, joiner, run_start, sector - run_start, joined.data()) != 0) return -1;
  }
  return 0;
}

// The FAT goes out as one write per copy, from its first changed sector
// to its last: a chain linked on in one sector and allocated in another (a
// directory grown into a far cluster) never reaches a copy half done. A
// request may still land only in part, so where a chain the medium holds
// was linked on, those sectors follow the rest after a barrier.
int write_table(fat_volume* volume, fat_request_joiner* joiner) {
  std::uint32_t first = 0, last = 0;
  bool any = false;
  for (const auto& [sector, cached] : volume->cache) {
    if (!is_dirty(cached) || !in_first_fat(volume, sector)) continue;
    if (!any) first = sector;
    any = true;
    last = sector;
  }
  if (!any) return 0;
  // A diskette's copies are a few sectors side by side: all of them whole
  // in one request cost less than waiting twice for a sector to come round.
  const fat_geometry& g = volume->geometry;
  if (volume->is_device && g.fat_count * g.sectors_per_fat <= g.unit_sectors) {
    first = g.reserved_sectors;
    last = first + g.sectors_per_fat - 1;
  }
  bool links = false;
  for (std::uint32_t index : volume->link_sectors) links = links || (index + g.reserved_sectors >= first && index + g.reserved_sectors <= last);
  if (write_table_sectors(volume, joiner, first, last, false) != 0) return -1;
  if (links && (fat_joined_barrier(volume, joiner) != 0 || write_table_sectors(volume, joiner, first, last, true) != 0)) {
    return -1;
  }
  for (std::uint32_t sector = first; sector <= last; ++sector) mark_clean(&volume->cache.find(sector)->second);
  volume->link_sectors.clear();
  volume->allocated_unwritten.assign(volume->allocated_unwritten.size(), false);
  volume->table_first = false;
  return 0;
}

// What was not written stays pending, and the next flush starts again
// where this one stopped, so the order holds across a failed write. What
// a joiner held back (or failed to send) is not on the medium either: its
// FAT sectors go out again, before the directories where they went so,
// and its directory sectors whole, their medium's bytes not known.
int fail_flush(fat_volume* volume, const fat_request_joiner& joiner, bool table_first) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t size = g.bytes_per_sector;
  std::uint32_t first = static_cast<std::uint32_t>(joiner.offset / size);
  for (std::uint32_t sector = first; sector < first + joiner.held.size() / size; ++sector) {
    if (sector < g.reserved_sectors) continue;
    if (sector < g.root_first_sector) {
      fat_mark_dirty(volume, (sector - g.reserved_sectors) % g.sectors_per_fat + g.reserved_sectors, 0, size);
      volume->table_first = volume->table_first || table_first;
      continue;
    }
    auto cached = volume->cache.find(sector);
    if (cached == volume->cache.end()) continue;
    cached->second.medium.reset();
    fat_mark_dirty(volume, sector, 0, size);
  }
  volume->write_failed = true;
  errno = EIO;
  return -1;
}

}  // namespace

// Data and new directory clusters first, then the allocations, so no
// directory entry names a cluster the FAT does not hold for it, and no
// cluster is linked before its bytes are there; frees last, once no
// written entry names them. Each phase is on the medium before the next
// starts. A FAT with no allocation in it goes out once, with the frees:
// a mend's (lost clusters freed, copies made equal) needs no order. On a
// device, a phase that ends where the next begins goes out with it as
// one request (the FAT copies and the root after them, fat_cache.h).
int fat_flush(fat_volume* volume) {
  if (!volume->writable) return 0;
  drop_changes_of_freed_directories(volume);
  bool table_first = volume->table_first;
  fat_request_joiner joiner;
  if (fat_store_write_out(volume) != 0 || write_dirty(volume, flush_phase::with_data, nullptr) != 0 ||
      fat_barrier(volume) != 0) {
    return fail_flush(volume, joiner, table_first);
  }
  joiner = fat_joiner(volume);
  if ((table_first && (write_table(volume, &joiner) != 0 || fat_joined_barrier(volume, &joiner) != 0)) ||
      write_directories(volume, &joiner) != 0 || fat_joined_barrier(volume, &joiner) != 0) {
    return fail_flush(volume, joiner, table_first);
  }
  if (!volume->pending_frees.empty()) apply_pending_frees(volume);
  if (write_table(volume, &joiner) != 0 || fat_joined_barrier(volume, &joiner) != 0 || fat_joined_end(volume, &joiner) != 0) {
    return fail_flush(volume, joiner, table_first);
  }
  volume->write_failed = false;
  return 0;
}

long long fat_pending_bytes(const fat_volume* volume) {
  long long sectors = 0;
  for (const auto& [sector, cached] : volume->cache) sectors += is_dirty(cached) ? 1 : 0;
  return sectors * volume->geometry.bytes_per_sector +
         static_cast<long long>(volume->store.used_slots) * volume->geometry.bytes_per_cluster;
}

int fat_write_progress(fat_volume* volume) {
  if (!volume->writable || !volume->is_device) return 0;
  return fat_store_write_out_finished(volume) == 0 ? 0 : fail_flush(volume, fat_request_joiner{}, volume->table_first);
}

}  // namespace flopgen
