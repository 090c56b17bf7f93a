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

// Writes bytes [from, to) of the volume, held by consecutive cached
// sectors, to the first FAT's place and each copy's, or just once.
int write_span(fat_volume* volume, std::uint32_t first_sector, std::uint32_t from, std::uint32_t to,
               const std::uint8_t* bytes) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t copies = in_first_fat(volume, first_sector) ? g.fat_count : 1;
  for (std::uint32_t copy = 0; copy < copies; ++copy) {
    long long at = sector_offset(volume, first_sector + copy * g.sectors_per_fat) + from;
    if (fat_write_bytes(volume, at, bytes, to - from) != 0) return -1;
  }
  return 0;
}

bool is_dirty(const fat_cached_sector& cached) { return cached.dirty_from != cached.dirty_to; }

// Which writes of a flush a cached sector goes out with.
enum class flush_phase { with_data, table, directories };

flush_phase phase_of(const fat_volume* volume, std::uint32_t sector, const fat_cached_sector& cached) {
  if (in_first_fat(volume, sector)) return flush_phase::table;
  return cached.before_table ? flush_phase::with_data : flush_phase::directories;
}

// Dirty spans of adjacent sectors that meet go out as one write; a span
// stays dirty until its write succeeded.
int write_dirty(fat_volume* volume, flush_phase phase) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  std::vector<std::uint8_t> joined;
  for (auto at = volume->cache.begin(); at != volume->cache.end(); ++at) {
    if (!is_dirty(at->second) || phase_of(volume, at->first, at->second) != phase) continue;
    auto first = at;
    joined.assign(at->second.bytes.get() + at->second.dirty_from, at->second.bytes.get() + at->second.dirty_to);
    for (auto next = std::next(at); at->second.dirty_to == size && next != volume->cache.end(); ++next) {
      bool meets = next->first == at->first + 1 && is_dirty(next->second) && next->second.dirty_from == 0 &&
                   phase_of(volume, next->first, next->second) == phase;
      if (!meets) break;
      joined.insert(joined.end(), next->second.bytes.get(), next->second.bytes.get() + next->second.dirty_to);
      at = next;
    }
    std::uint32_t from = first->second.dirty_from;
    if (write_span(volume, first->first, from, from + static_cast<std::uint32_t>(joined.size()), joined.data()) != 0) {
      return -1;
    }
    for (auto done = first; done != std::next(at); ++done) {
      done->second.dirty_from = done->second.dirty_to = 0;
      done->second.before_table = false;
    }
  }
  return 0;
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

// The FAT goes out as one write per copy, from its first changed byte to
// its last: a chain linked on in one sector and allocated in another (a
// directory grown into a far cluster) never reaches a copy half done.
int write_table(fat_volume* volume) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  std::uint32_t first = 0, last = 0, from = 0, to = 0;
  bool any = false;
  for (const auto& [sector, cached] : volume->cache) {
    if (!is_dirty(cached) || !in_first_fat(volume, sector)) continue;
    if (!any) {
      first = sector;
      from = cached.dirty_from;
      any = true;
    }
    last = sector;
    to = cached.dirty_to;
  }
  if (!any) return 0;
  std::vector<std::uint8_t> joined;
  for (std::uint32_t sector = first; sector <= last; ++sector) {
    const std::uint8_t* bytes = fat_sector(volume, sector);
    if (bytes == nullptr) return -1;
    joined.insert(joined.end(), bytes, bytes + size);
  }
  if (write_span(volume, first, from, (last - first) * size + to, joined.data() + from) != 0) return -1;
  for (std::uint32_t sector = first; sector <= last; ++sector) {
    fat_cached_sector& cached = volume->cache.find(sector)->second;
    cached.dirty_from = cached.dirty_to = 0;
  }
  return 0;
}

// What was not written stays pending, and the next flush starts again
// where this one stopped, so the order holds across a failed write.
int fail_flush(fat_volume* volume) {
  volume->write_failed = true;
  errno = EIO;
  return -1;
}

int sync_device(fat_volume* volume) {
  if (!volume->is_device || !volume->unsynced) return 0;
  if (host->sync(volume->fd) != 0) {
    errno = EIO;
    return -1;
  }
  volume->unsynced = false;
  return 0;
}

}  // namespace

bool fat_reads_back_as_written(int fd, long long offset, const void* bytes, std::uint32_t count) {
  std::vector<std::uint8_t> back(count);
  long n = host->read_from_medium(fd, back.data(), count, offset);
  return n == static_cast<long>(count) && std::memcmp(back.data(), bytes, count) == 0;
}

int fat_read_bytes(fat_volume* volume, long long offset, void* buffer, std::uint32_t count) {
  std::uint8_t* bytes = static_cast<std::uint8_t*>(buffer);
  if (offset < 0 || offset + count > volume_bytes(volume)) {
    errno = EIO;
    return -1;
  }
  while (count > 0) {
    long n = host->read_at(volume->fd, bytes, count, offset);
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
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(buffer);
  if (!volume->writable || offset < 0 || offset + count > volume_bytes(volume)) {
    errno = EIO;
    return -1;
  }
  for (std::uint32_t done = 0; done < count;) {
    long n = host->write_at(volume->fd, bytes + done, count - done, offset + done);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    volume->unsynced = true;
    done += static_cast<std::uint32_t>(n);
  }
  if (volume->verify && !fat_reads_back_as_written(volume->fd, offset, bytes, count)) {
    errno = EIO;
    return -1;
  }
  return 0;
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

int fat_flush(fat_volume* volume) {
  if (!volume->writable) return 0;
  // Data and new directory clusters first, then the allocations, so no
  // directory entry names a cluster the FAT does not hold for it, and no
  // cluster is linked before its bytes are there; frees last, once no
  // written entry names them.
  if (fat_store_write_out(volume) != 0 || write_dirty(volume, flush_phase::with_data) != 0 ||
      write_table(volume) != 0 || write_dirty(volume, flush_phase::directories) != 0) {
    return fail_flush(volume);
  }
  if (!volume->pending_frees.empty()) {
    apply_pending_frees(volume);
    if (write_table(volume) != 0) return fail_flush(volume);
  }
  // A device takes writes into the host's buffers and may fail them only
  // on write-back (a bad sector): until the sync has said so, nothing
  // written is stored. An image's failures show at the write itself.
  if (sync_device(volume) != 0) return fail_flush(volume);
  volume->write_failed = false;
  return 0;
}

}  // namespace flopgen
