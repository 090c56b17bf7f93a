// The sector cache of a volume, and the medium's reads and writes beneath
// it. Sectors are read in on first use and kept; a change marks its span
// dirty, and the flush (fat_flush, in the face) writes it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/fat/fat_news.h"

namespace flopgen {

struct fat_volume;

// Where an absolute sector starts on the medium.
long long fat_sector_offset(const fat_volume* volume, std::uint32_t sector);
// The cached bytes of an absolute sector, read in on first use; null when
// the sector is outside the volume or cannot be read.
std::uint8_t* fat_sector(fat_volume* volume, std::uint32_t sector);
// Reads up to count sectors from first into the cache in few large reads,
// keeping what is cached already; the medium is read sector by sector
// otherwise, which costs a call each.
void fat_read_ahead(fat_volume* volume, std::uint32_t first, std::uint32_t count);
void fat_mark_dirty(fat_volume* volume, std::uint32_t sector, std::uint32_t from, std::uint32_t to);
// Drops cached sectors in [first, first + count), clean or not.
void fat_forget_sectors(fat_volume* volume, std::uint32_t first, std::uint32_t count);
// Holds bytes as what the sector holds, clean: read from elsewhere.
void fat_keep_sector(fat_volume* volume, std::uint32_t sector, const std::uint8_t* bytes);
// Puts a sector of zeros in the cache, to reach the medium before the FAT.
int fat_zero_sector(fat_volume* volume, std::uint32_t sector);

// How writes reach one medium. On a device: whole sectors straight to it
// in ascending requests that end at unit boundaries, several units at most
// (fat_largest_request), and one unit each when each is read back right
// after it was written.
struct fat_medium_writer {
  int fd;
  bool is_device;
  bool verify;
  std::uint32_t unit_bytes;
  fat_write_watcher watcher = nullptr;  // told each request's bytes once taken
  void* watcher_context = nullptr;
};
int fat_write_medium(const fat_medium_writer& medium, long long offset, const void* bytes, std::uint32_t count);
// One read of a medium: a device straight from it (the driver keeps its
// own copy, and the host's read-ahead would spend revolutions on sectors
// nobody asked for), an image through the host's cache. As read_at.
long fat_read_medium(int fd, bool is_device, void* buffer, std::size_t count, long long offset);
// What was written is on the medium before anything after it is written;
// -1 (EIO) when the medium says it is not.
int fat_sync_medium(int fd);
// fat_sync_medium, when anything was written since the last one: a device
// takes writes into the host's buffers or its own and may fail them only
// there (a bad sector), and an image file's writes reach its disk in
// whatever order the host likes, unless told.
int fat_barrier(fat_volume* volume);
// The writing unit a boot sector's geometry gives.
std::uint32_t fat_unit_sectors(std::uint32_t sectors_per_track, std::uint32_t heads, std::uint32_t bytes_per_sector);

// The requests and barriers of one write-out's stages. On a device each
// request is held until the next shows whether it continues it: a stage
// that went out as one request, and whose next stage starts where it
// ended, is sent with that stage's first request as one, with no sync
// between (a drive lands a request's sectors in ascending order, so a cut
// still leaves the earlier stage whole before any of the later), as long
// as the queue takes it as one request. On an image each write and each
// barrier goes out as asked: the host writes its pages back in any order.
struct fat_request_joiner {
  long long offset = 0;
  std::vector<std::uint8_t> held;  // empty: nothing held; kept when its send fails
  bool ends_stage = false;         // a barrier was asked after it
  bool spans_stages = false;       // it holds the start of a later stage
  bool alone = true;               // nothing else was sent since the last sync
};
// A joiner for a write-out from here on.
fat_request_joiner fat_joiner(const fat_volume* volume);
// A null joiner: the write goes out as it comes.
int fat_joined_write(fat_volume* volume, fat_request_joiner* joiner, long long offset, const void* bytes, std::uint32_t count);
int fat_joined_barrier(fat_volume* volume, fat_request_joiner* joiner);
// Sends what is held, and syncs after it where a barrier was asked.
int fat_joined_end(fat_volume* volume, fat_request_joiner* joiner);

// Positioned transfers checked to stay inside the volume, through
// fat_read_medium and fat_write_medium.
int fat_read_bytes(fat_volume* volume, long long offset, void* buffer, std::uint32_t count);
int fat_write_bytes(fat_volume* volume, long long offset, const void* buffer, std::uint32_t count);
// One read of what was just written, from the medium itself (the host's
// cache is passed by), compared with it.
bool fat_reads_back_as_written(int fd, long long offset, const void* bytes, std::uint32_t count);

}  // namespace flopgen
