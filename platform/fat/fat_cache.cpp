// The sector cache, and the medium's reads and writes beneath it: as a
// device takes them, and read back where the medium is verified.
#include "platform/fat/fat_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// Sectors are read on first use into a map ordered by sector number, and fat_sector hands out a
// pointer into the cached copy. Whoever changes those bytes must then call fat_mark_dirty, which
// records the changed range but writes nothing. fat_write_bytes goes straight to the medium and
// leaves any cached copy of the same bytes as it was. The last sector handed out is remembered to
// skip the map lookup, so that shortcut has to be dropped when sectors leave the map. Failed reads
// and writes come back as nullptr or -1.
long long volume_bytes(const fat_volume* volume) {
  return static_cast<long long>(volume->geometry.total_sectors) * volume->geometry.bytes_per_sector;
}

std::uint8_t* remember(fat_volume* volume, std::uint32_t sector, fat_cached_sector* cached) {
  volume->last_sector = sector;
  volume->last_cached = cached;
  return cached->bytes.get();
}

// The remembered pointer survives later insertions, because a map's elements stay where they are
// until erased.
fat_cached_sector* find_cached(fat_volume* volume, std::uint32_t sector) {
  if (volume->last_cached != nullptr && volume->last_sector == sector) return volume->last_cached;
  auto found = volume->cache.find(sector);
  return found == volume->cache.end() ? nullptr : &found->second;
}

// Only the root's and the data area's sectors may hold a directory,
// whose writes are staged against what the medium holds.
void keep_medium_copy(const fat_volume* volume, std::uint32_t sector, fat_cached_sector* cached) {
  if (sector < volume->geometry.root_first_sector) return;
  std::uint32_t size = volume->geometry.bytes_per_sector;
  cached->medium = std::make_unique<std::uint8_t[]>(size);
  std::memcpy(cached->medium.get(), cached->bytes.get(), size);
}

// A sector as read from the medium, clean.
fat_cached_sector as_read(const fat_volume* volume, std::uint32_t sector, const std::uint8_t* bytes) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  fat_cached_sector cached{std::make_unique<std::uint8_t[]>(size), 0, 0, false, nullptr};
  std::memcpy(cached.bytes.get(), bytes, size);
  keep_medium_copy(volume, sector, &cached);
  return cached;
}

// Apart from the cached path, which every FAT entry and slot takes.
[[gnu::noinline]] std::uint8_t* read_into_cache(fat_volume* volume, std::uint32_t sector) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  fat_cached_sector cached{std::make_unique<std::uint8_t[]>(size), 0, 0, false, nullptr};
  if (fat_read_bytes(volume, fat_sector_offset(volume, sector), cached.bytes.get(), size) != 0) return nullptr;
  keep_medium_copy(volume, sector, &cached);
  return remember(volume, sector, &volume->cache.emplace(sector, std::move(cached)).first->second);
}

// Keys are unique, so the range holds count entries only when no sector in it is absent.
bool all_cached(const fat_volume* volume, std::uint32_t first, std::uint32_t count) {
  auto from = volume->cache.lower_bound(first);
  auto to = volume->cache.lower_bound(first + count);
  return static_cast<std::uint32_t>(std::distance(from, to)) == count;
}

}  // namespace

// A short or failed read counts as a mismatch, just as differing bytes do.
bool fat_reads_back_as_written(int fd, long long offset, const void* bytes, std::uint32_t count) {
  std::vector<std::uint8_t> back(count);
  long n = host->read_from_medium(fd, back.data(), count, offset);
  return n == static_cast<long>(count) && std::memcmp(back.data(), bytes, count) == 0;
}

// The unit is one cylinder: 18 sectors per track on 2 heads give 36 sectors, if a single request
// can hold that many.
std::uint32_t fat_unit_sectors(std::uint32_t sectors_per_track, std::uint32_t heads, std::uint32_t bytes_per_sector) {
  std::uint32_t largest = fat_largest_request / bytes_per_sector;
  std::uint32_t cylinder = sectors_per_track * heads;
  // A geometry made up for a large disk gives no unit the head cares for.
  if (sectors_per_track == 0 || heads == 0 || cylinder > largest) return largest / 2;
  return cylinder;
}

namespace {

// Where a device's request that starts at offset must end at the latest.
long long request_limit(const fat_medium_writer& medium, long long offset) {
  long long unit = std::max<long long>(medium.unit_bytes, fat_boot_sector_size);
  long long most = medium.verify ? unit : std::max(unit, fat_largest_request / unit * unit);
  return offset / unit * unit + most;
}

fat_medium_writer writer_of(const fat_volume* volume) {
  const fat_geometry& g = volume->geometry;
  return {volume->fd, volume->is_device, volume->verify, g.unit_sectors * g.bytes_per_sector, volume->watcher,
          volume->watcher_context};
}

int send_held(fat_volume* volume, fat_request_joiner* joiner) {
  if (joiner->held.empty()) return 0;
  // Kept when it fails: what it held is still pending.
  if (fat_write_bytes(volume, joiner->offset, joiner->held.data(), static_cast<std::uint32_t>(joiner->held.size())) != 0) {
    return -1;
  }
  joiner->held.clear();
  return 0;
}

// What is held goes out, and a sync after it: what comes next lands after it.
int send_held_and_sync(fat_volume* volume, fat_request_joiner* joiner) {
  if (send_held(volume, joiner) != 0 || fat_barrier(volume) != 0) return -1;
  joiner->ends_stage = joiner->spans_stages = false;
  joiner->alone = true;
  return 0;
}

void hold(fat_request_joiner* joiner, long long offset, const void* bytes, std::uint32_t count) {
  const std::uint8_t* from = static_cast<const std::uint8_t*>(bytes);
  joiner->offset = offset;
  joiner->held.assign(from, from + count);
}

bool continues_held(const fat_volume* volume, const fat_request_joiner& joiner, long long offset, std::uint32_t count) {
  long long end = joiner.offset + static_cast<long long>(joiner.held.size());
  return offset == end && offset + count <= request_limit(writer_of(volume), joiner.offset);
}

}  // namespace

fat_request_joiner fat_joiner(const fat_volume* volume) {
  fat_request_joiner joiner;
  joiner.alone = !volume->unsynced;
  return joiner;
}

int fat_joined_write(fat_volume* volume, fat_request_joiner* joiner, long long offset, const void* bytes, std::uint32_t count) {
  if (joiner == nullptr || !volume->is_device) return fat_write_bytes(volume, offset, bytes, count);
  if (joiner->held.empty()) {
    hold(joiner, offset, bytes, count);
    return 0;
  }
  // A request that continues the held one goes with it: after the stage
  // it ends, where that stage is all that went out since the last sync.
  if (continues_held(volume, *joiner, offset, count) && (!joiner->ends_stage || joiner->alone)) {
    joiner->spans_stages = joiner->spans_stages || joiner->ends_stage;
    joiner->ends_stage = false;
    const std::uint8_t* from = static_cast<const std::uint8_t*>(bytes);
    joiner->held.insert(joiner->held.end(), from, from + count);
    return 0;
  }
  if (joiner->ends_stage || joiner->spans_stages) {
    // The earlier stage is on the medium before anything else of the later goes.
    if (send_held_and_sync(volume, joiner) != 0) return -1;
  } else {
    if (send_held(volume, joiner) != 0) return -1;
    joiner->alone = false;
  }
  hold(joiner, offset, bytes, count);
  return 0;
}

int fat_joined_barrier(fat_volume* volume, fat_request_joiner* joiner) {
  if (!volume->is_device || joiner->held.empty()) {
    if (fat_barrier(volume) != 0) return -1;
    joiner->alone = true;
    return 0;
  }
  if (!joiner->alone) return send_held_and_sync(volume, joiner);
  joiner->ends_stage = true;
  return 0;
}

int fat_joined_end(fat_volume* volume, fat_request_joiner* joiner) {
  bool sync = joiner->ends_stage;
  if (send_held(volume, joiner) != 0 || (sync && fat_barrier(volume) != 0)) return -1;
  joiner->ends_stage = joiner->spans_stages = false;
  joiner->alone = !volume->unsynced;
  return 0;
}

int fat_write_medium(const fat_medium_writer& medium, long long offset, const void* buffer, std::uint32_t count) {
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(buffer);
  for (long long at = offset, end = offset + count; at < end;) {
    long long stop = medium.is_device ? std::min(end, request_limit(medium, at)) : end;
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
    if (medium.watcher != nullptr) medium.watcher(medium.watcher_context, fat_transfer::written, piece);
    // Read back while the head is still over it: a unit costs one more
    // turn per track, not a second pass over the diskette.
    if (medium.verify && !fat_reads_back_as_written(medium.fd, at, from, piece)) {
      errno = EIO;
      return -1;
    }
    if (medium.verify && medium.watcher != nullptr) medium.watcher(medium.watcher_context, fat_transfer::read_back, piece);
    at = stop;
  }
  return 0;
}

long fat_read_medium(int fd, bool is_device, void* buffer, std::size_t count, long long offset) {
  return is_device ? host->read_from_medium(fd, buffer, count, offset) : host->read_at(fd, buffer, count, offset);
}

int fat_barrier(fat_volume* volume) {
  if (!volume->unsynced || volume->unseen) return 0;
  if (fat_sync_medium(volume->fd) != 0) return -1;
  volume->unsynced = false;
  return 0;
}

// Whatever the cause of a failed sync, the caller sees EIO.
int fat_sync_medium(int fd) {
  if (host->sync(fd) == 0) return 0;
  errno = EIO;
  return -1;
}

// Short reads are continued until count is met; a range reaching outside the volume is refused
// before anything is read.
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
  return fat_write_medium(writer_of(volume), offset, buffer, count);
}

long long fat_sector_offset(const fat_volume* volume, std::uint32_t sector) {
  return static_cast<long long>(sector) * volume->geometry.bytes_per_sector;
}

std::uint8_t* fat_sector(fat_volume* volume, std::uint32_t sector) {
  if (sector >= volume->geometry.total_sectors) return nullptr;
  fat_cached_sector* known = find_cached(volume, sector);
  if (known != nullptr) return remember(volume, sector, known);
  return read_into_cache(volume, sector);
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
    if (fat_read_bytes(volume, fat_sector_offset(volume, at), bytes.data(), n * size) != 0) return;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (volume->cache.count(at + i) != 0) continue;
      volume->cache.emplace(at + i, as_read(volume, at + i, bytes.data() + static_cast<std::size_t>(i) * size));
    }
  }
}

void fat_mark_dirty(fat_volume* volume, std::uint32_t sector, std::uint32_t from, std::uint32_t to) {
  fat_cached_sector* known = find_cached(volume, sector);
  if (known == nullptr) return;
  fat_cached_sector& cached = *known;
  // The range is half open, and equal ends mean clean. One range is kept per sector, so marking 0
  // to 32 and then 480 to 512 makes all of 0 to 512 dirty.
  if (cached.dirty_from == cached.dirty_to) {
    cached.dirty_from = from;
    cached.dirty_to = to;
  } else {
    cached.dirty_from = std::min(cached.dirty_from, from);
    cached.dirty_to = std::max(cached.dirty_to, to);
  }
}

// Changes still marked dirty in these sectors are discarded, not written.
void fat_forget_sectors(fat_volume* volume, std::uint32_t first, std::uint32_t count) {
  auto from = volume->cache.lower_bound(first);
  auto to = volume->cache.lower_bound(first + count);
  if (from == to) return;
  volume->cache.erase(from, to);
  // It may point at an entry just erased.
  volume->last_cached = nullptr;
}

void fat_keep_sector(fat_volume* volume, std::uint32_t sector, const std::uint8_t* bytes) {
  volume->cache.insert_or_assign(sector, as_read(volume, sector, bytes));
  volume->last_cached = nullptr;
}

int fat_zero_sector(fat_volume* volume, std::uint32_t sector) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  if (sector >= volume->geometry.total_sectors) {
    errno = EIO;
    return -1;
  }
  // What the medium held there means nothing: the cluster goes out whole.
  fat_cached_sector cached{std::make_unique<std::uint8_t[]>(size), 0, size, true, nullptr};
  volume->cache.insert_or_assign(sector, std::move(cached));
  volume->last_cached = nullptr;
  return 0;
}

}  // namespace flopgen
