// The sector cache and the ordered flush. Only the first FAT is cached;
// every write of it goes to each copy, so the copies stay equal.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fat/fat_volume.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

long long volume_bytes(const fat_volume* volume) {
  return static_cast<long long>(volume->geometry.total_sectors) * volume->geometry.bytes_per_sector;
}

bool in_first_fat(const fat_volume* volume, std::uint32_t sector) {
  const fat_geometry& g = volume->geometry;
  return sector >= g.reserved_sectors && sector < g.reserved_sectors + g.sectors_per_fat;
}

long long sector_offset(const fat_volume* volume, std::uint32_t sector) {
  return static_cast<long long>(sector) * volume->geometry.bytes_per_sector;
}

// Writes whole sectors from first_sector on to the first FAT's place and
// each copy's, or just once. A span that is a whole table goes to all the
// copies in one write, as they lie side by side.
int write_span(fat_volume* volume, std::uint32_t first_sector, std::uint32_t sectors, const std::uint8_t* bytes) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t size = g.bytes_per_sector;
  bool table = in_first_fat(volume, first_sector);
  if (table && first_sector == g.reserved_sectors && sectors == g.sectors_per_fat && g.fat_count > 1) {
    std::vector<std::uint8_t> copies;
    for (std::uint32_t copy = 0; copy < g.fat_count; ++copy) copies.insert(copies.end(), bytes, bytes + sectors * size);
    return fat_write_bytes(volume, sector_offset(volume, first_sector), copies.data(),
                           static_cast<std::uint32_t>(copies.size()));
  }
  std::uint32_t copies = table ? g.fat_count : 1;
  for (std::uint32_t copy = 0; copy < copies; ++copy) {
    long long at = sector_offset(volume, first_sector + copy * g.sectors_per_fat);
    if (fat_write_bytes(volume, at, bytes, sectors * size) != 0) return -1;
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
int write_dirty(fat_volume* volume, flush_phase phase) {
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
    if (write_span(volume, first->first, static_cast<std::uint32_t>(joined.size() / size), joined.data()) != 0) {
      return -1;
    }
    for (auto done = first; done != std::next(at); ++done) mark_clean(&done->second);
  }
  return 0;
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

std::uint8_t* remember(fat_volume* volume, std::uint32_t sector, fat_cached_sector* cached) {
  volume->last_sector = sector;
  volume->last_cached = cached;
  return cached->bytes.get();
}

fat_cached_sector* find_cached(fat_volume* volume, std::uint32_t sector) {
  if (volume->last_cached != nullptr && volume->last_sector == sector) return volume->last_cached;
  auto found = volume->cache.find(sector);
  return found == volume->cache.end() ? nullptr : &found->second;
}

// What was written is on the medium before anything after it is written:
// a device takes writes into the host's buffers or its own and may fail
// them only there (a bad sector), and an image file's writes reach its
// disk in whatever order the host likes, unless told.
int barrier(fat_volume* volume) {
  if (!volume->unsynced) return 0;
  if (fat_sync_medium(volume->fd) != 0) return -1;
  volume->unsynced = false;
  return 0;
}

// Writes the first FAT's sectors [first, last] that are (or are not)
// link sectors, each run of them to every copy.
int write_table_sectors(fat_volume* volume, std::uint32_t first, std::uint32_t last, bool links) {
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
    if (write_span(volume, run_start, sector - run_start, joined.data()) != 0) return -1;
  }
  return 0;
}

// The FAT goes out as one write per copy, from its first changed sector
// to its last: a chain linked on in one sector and allocated in another (a
// directory grown into a far cluster) never reaches a copy half done. A
// request may still land only in part, so where a chain the medium holds
// was linked on, those sectors follow the rest after a barrier.
int write_table(fat_volume* volume) {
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
  if (write_table_sectors(volume, first, last, false) != 0) return -1;
  if (links && (barrier(volume) != 0 || write_table_sectors(volume, first, last, true) != 0)) return -1;
  for (std::uint32_t sector = first; sector <= last; ++sector) mark_clean(&volume->cache.find(sector)->second);
  volume->link_sectors.clear();
  volume->allocated_unwritten.assign(volume->allocated_unwritten.size(), false);
  return 0;
}

// What was not written stays pending, and the next flush starts again
// where this one stopped, so the order holds across a failed write.
int fail_flush(fat_volume* volume) {
  volume->write_failed = true;
  errno = EIO;
  return -1;
}

bool all_cached(const fat_volume* volume, std::uint32_t first, std::uint32_t count) {
  auto from = volume->cache.lower_bound(first);
  auto to = volume->cache.lower_bound(first + count);
  return static_cast<std::uint32_t>(std::distance(from, to)) == count;
}

}  // namespace

bool fat_reads_back_as_written(int fd, long long offset, const void* bytes, std::uint32_t count) {
  std::vector<std::uint8_t> back(count);
  long n = host->read_from_medium(fd, back.data(), count, offset);
  return n == static_cast<long>(count) && std::memcmp(back.data(), bytes, count) == 0;
}

std::uint32_t fat_unit_sectors(std::uint32_t sectors_per_track, std::uint32_t heads, std::uint32_t bytes_per_sector) {
  std::uint32_t largest = fat_largest_request / bytes_per_sector;
  std::uint32_t cylinder = sectors_per_track * heads;
  // A geometry made up for a large disk gives no unit the head cares for.
  if (sectors_per_track == 0 || heads == 0 || cylinder > largest) return largest / 2;
  return cylinder;
}

int fat_write_medium(const fat_medium_writer& medium, long long offset, const void* buffer, std::uint32_t count) {
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(buffer);
  long long unit = std::max<long long>(medium.unit_bytes, fat_boot_sector_size);
  long long most = medium.verify ? unit : std::max(unit, fat_largest_request / unit * unit);
  for (long long at = offset, end = offset + count; at < end;) {
    long long stop = medium.is_device ? std::min(end, at / unit * unit + most) : end;
    std::uint32_t piece = static_cast<std::uint32_t>(stop - at);
    const std::uint8_t* from = bytes + (at - offset);
    for (std::uint32_t done = 0; done < piece;) {
      long n = medium.is_device ? host->write_to_medium(medium.fd, from + done, piece - done, at + done)
                                : host->write_at(medium.fd, from + done, piece - done, at + done);
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return -1;
      }
      done += static_cast<std::uint32_t>(n);
    }
    // Read back while the head is still over it: a unit costs one more
    // turn per track, not a second pass over the diskette.
    if (medium.verify && !fat_reads_back_as_written(medium.fd, at, from, piece)) {
      errno = EIO;
      return -1;
    }
    if (medium.watcher != nullptr) medium.watcher(medium.watcher_context, piece);
    at = stop;
  }
  return 0;
}

long fat_read_medium(int fd, bool is_device, void* buffer, std::size_t count, long long offset) {
  return is_device ? host->read_from_medium(fd, buffer, count, offset) : host->read_at(fd, buffer, count, offset);
}

int fat_sync_medium(int fd) {
  if (host->sync(fd) == 0) return 0;
  errno = EIO;
  return -1;
}

int fat_read_bytes(fat_volume* volume, long long offset, void* buffer, std::uint32_t count) {
  std::uint8_t* bytes = static_cast<std::uint8_t*>(buffer);
  if (offset < 0 || offset + count > volume_bytes(volume)) {
    errno = EIO;
    return -1;
  }
  while (count > 0) {
    long n = fat_read_medium(volume->fd, volume->is_device, bytes, count, offset);
    if (n < 0) return -1;
    // A medium shorter than its volume reads as zeros past its end.
    if (n == 0) {
      std::memset(bytes, 0, count);
      return 0;
    }
    bytes += n;
    offset += n;
    count -= static_cast<std::uint32_t>(n);
  }
  return 0;
}

int fat_write_bytes(fat_volume* volume, long long offset, const void* buffer, std::uint32_t count) {
  if (!volume->writable || offset < 0 || offset + count > volume_bytes(volume)) {
    errno = EIO;
    return -1;
  }
  volume->unsynced = true;
  const fat_geometry& g = volume->geometry;
  return fat_write_medium({volume->fd, volume->is_device, volume->verify, g.unit_sectors * g.bytes_per_sector,
                           volume->watcher, volume->watcher_context},
                          offset, buffer, count);
}

std::uint8_t* fat_sector(fat_volume* volume, std::uint32_t sector) {
  if (sector >= volume->geometry.total_sectors) return nullptr;
  fat_cached_sector* known = find_cached(volume, sector);
  if (known != nullptr) return remember(volume, sector, known);
  std::uint32_t size = volume->geometry.bytes_per_sector;
  fat_cached_sector cached{std::make_unique<std::uint8_t[]>(size), 0, 0, false};
  if (fat_read_bytes(volume, sector_offset(volume, sector), cached.bytes.get(), size) != 0) return nullptr;
  return remember(volume, sector, &volume->cache.emplace(sector, std::move(cached)).first->second);
}

void fat_read_ahead(fat_volume* volume, std::uint32_t first, std::uint32_t count) {
  constexpr std::uint32_t sectors_per_read = 64;
  std::uint32_t size = volume->geometry.bytes_per_sector;
  std::uint32_t end = std::min(first + count, volume->geometry.total_sectors);
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t at = first; at < end; at += sectors_per_read) {
    std::uint32_t n = std::min(sectors_per_read, end - at);
    if (all_cached(volume, at, n)) continue;
    bytes.resize(static_cast<std::size_t>(n) * size);
    // A failed read leaves the sectors to be read one by one when used.
    if (fat_read_bytes(volume, sector_offset(volume, at), bytes.data(), n * size) != 0) return;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (volume->cache.count(at + i) != 0) continue;
      fat_cached_sector cached{std::make_unique<std::uint8_t[]>(size), 0, 0, false};
      std::memcpy(cached.bytes.get(), bytes.data() + static_cast<std::size_t>(i) * size, size);
      volume->cache.emplace(at + i, std::move(cached));
    }
  }
}

void fat_mark_dirty(fat_volume* volume, std::uint32_t sector, std::uint32_t from, std::uint32_t to) {
  fat_cached_sector* known = find_cached(volume, sector);
  if (known == nullptr) return;
  fat_cached_sector& cached = *known;
  if (cached.dirty_from == cached.dirty_to) {
    cached.dirty_from = from;
    cached.dirty_to = to;
  } else {
    cached.dirty_from = std::min(cached.dirty_from, from);
    cached.dirty_to = std::max(cached.dirty_to, to);
  }
}

void fat_forget_sectors(fat_volume* volume, std::uint32_t first, std::uint32_t count) {
  auto from = volume->cache.lower_bound(first);
  auto to = volume->cache.lower_bound(first + count);
  if (from == to) return;
  volume->cache.erase(from, to);
  volume->last_cached = nullptr;
}

int fat_zero_sector(fat_volume* volume, std::uint32_t sector) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  if (sector >= volume->geometry.total_sectors) {
    errno = EIO;
    return -1;
  }
  fat_cached_sector cached{std::make_unique<std::uint8_t[]>(size), 0, size, true};
  volume->cache.insert_or_assign(sector, std::move(cached));
  volume->last_cached = nullptr;
  return 0;
}

// Data and new directory clusters first, then the allocations, so no
// directory entry names a cluster the FAT does not hold for it, and no
// cluster is linked before its bytes are there; frees last, once no
// written entry names them. Each phase is on the medium before the next
// starts.
int fat_flush(fat_volume* volume) {
  if (!volume->writable) return 0;
  drop_changes_of_freed_directories(volume);
  if (fat_store_write_out(volume) != 0 || write_dirty(volume, flush_phase::with_data) != 0 || barrier(volume) != 0 ||
      write_table(volume) != 0 || barrier(volume) != 0 || write_dirty(volume, flush_phase::directories) != 0 ||
      barrier(volume) != 0) {
    return fail_flush(volume);
  }
  if (!volume->pending_frees.empty()) {
    apply_pending_frees(volume);
    if (write_table(volume) != 0 || barrier(volume) != 0) return fail_flush(volume);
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
  return fat_store_write_out_finished(volume) == 0 ? 0 : fail_flush(volume);
}

}  // namespace flopgen
