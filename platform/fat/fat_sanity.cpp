// Mount checks. A crash while a blank image was being made, or a tool that
// wrote the boot sector but not the tables, leaves a volume whose FAT says
// nothing; writing to it would build files on whatever the zeros mean.
#include "platform/fat/fat_sanity.h"

#include <cerrno>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/fat/fat_bytes.h"
#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_services.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

int refuse(fat_refusal* refusal, const char* why) {
  _snprintf(refusal->why, sizeof refusal->why, "%s", why);
  errno = EINVAL;
  return -1;
}

int refuse_unreadable(fat_refusal* refusal, std::uint32_t copy) {
  _snprintf(refusal->why, sizeof refusal->why, "its FAT copy %u cannot be read", copy + 1);
  errno = EINVAL;
  return -1;
}

bool media_in_entry_zero(const std::uint8_t* table, const fat_geometry& g) {
  if (g.fat_bits == 12) return (get16(table) & fat12_entry_mask) == (fat12_media_entry | g.media);
  return get16(table) == (fat16_media_entry | g.media);
}

bool end_mark_in_entry_one(const std::uint8_t* table, const fat_geometry& g) {
  if (g.fat_bits == 12) return get16(table + 1) >> 4 >= fat12_end_marks;
  // Windows clears the state bits on a volume in use or after a disk error.
  return (get16(table + 2) | fat16_state_bits) >= fat16_end_marks;
}

// Later copies are only ever written; what the checks need of one is that
// its first sector, which holds entries 0 and 1, can be read.
bool copy_start_readable(fat_volume* volume, std::uint32_t copy) {
  const fat_geometry& g = volume->geometry;
  long long first = static_cast<long long>(g.reserved_sectors + copy * g.sectors_per_fat) * g.bytes_per_sector;
  // Read already with the rest of a diskette's system area.
  if (volume->cache.count(static_cast<std::uint32_t>(first / g.bytes_per_sector)) != 0) return true;
  std::vector<std::uint8_t> bytes(g.bytes_per_sector);
  return fat_read_bytes(volume, first, bytes.data(), g.bytes_per_sector) == 0;
}

// Null when the table's first entries are what a formatted volume holds.
const char* table_start_fault(const std::uint8_t* table, const fat_geometry& g) {
  if (!media_in_entry_zero(table, g)) return "its FAT does not start with the media byte";
  if (!end_mark_in_entry_one(table, g)) return "its FAT does not hold an end mark in entry 1";
  return nullptr;
}

// A later copy whose start is sound, read whole, as the first copy's
// entries, as fsck.fat takes it; the repair writes it to every copy.
bool take_sound_copy(fat_volume* volume) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t sectors = fat_table_sectors_in_use(g);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sectors) * g.bytes_per_sector);
  for (std::uint32_t copy = 1; copy < g.fat_count; ++copy) {
    std::uint32_t first = g.reserved_sectors + copy * g.sectors_per_fat;
    if (fat_read_bytes(volume, fat_sector_offset(volume, first), bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0) {
      continue;
    }
    if (table_start_fault(bytes.data(), g) != nullptr) continue;
    for (std::uint32_t index = 0; index < sectors; ++index) {
      fat_keep_sector(volume, g.reserved_sectors + index, bytes.data() + static_cast<std::size_t>(index) * g.bytes_per_sector);
    }
    volume->repair.copies_differ = 1;
    return true;
  }
  return false;
}

}  // namespace

int fat_check_tables(fat_volume* volume, fat_refusal* refusal) {
  const fat_geometry& g = volume->geometry;
  // The first copy goes through the cache, as every later use does.
  const std::uint8_t* table = fat_sector(volume, g.reserved_sectors);
  if (table == nullptr) return refuse_unreadable(refusal, 0);
  const char* fault = table_start_fault(table, g);
  if (fault != nullptr && !take_sound_copy(volume)) return refuse(refusal, fault);
  for (std::uint32_t copy = 1; copy < g.fat_count; ++copy) {
    if (!copy_start_readable(volume, copy)) return refuse_unreadable(refusal, copy);
  }
  return 0;
}

}  // namespace flopgen
