// The system area a run and its LABEL hand each other with the medium.
#include "platform/fat/fat_held_area.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/fat/fat_boot.h"
#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_services.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// Slots are spaced by sector number, so a sector's place never depends on which others are
// present: sector 3 of 512 bytes starts at 64 + 1536 = 1600.
std::size_t slot_offset(std::uint32_t sector, std::uint32_t sector_bytes) {
  return fat_held_header_size + static_cast<std::size_t>(sector) * sector_bytes;
}

// The whole copy ends where a slot after the last one would begin.
std::size_t copy_bytes(std::uint32_t sector_count, std::uint32_t sector_bytes) {
  return slot_offset(sector_count, sector_bytes);
}

// Sector 10 is bit 2 of the second byte. The field has 16 bytes, so the sector must be below
// fat_held_most_sectors; callers check the count first.
bool bit_of(const std::uint8_t* header, std::uint32_t sector) {
  return (header[fat_held_header.present.offset + sector / 8] >> (sector % 8) & 1) != 0;
}

void set_bit(std::uint8_t* header, std::uint32_t sector) {
  header[fat_held_header.present.offset + sector / 8] |= static_cast<std::uint8_t>(1u << (sector % 8));
}

// What the cache holds of a sector and the medium holds too: none of a
// change not yet written.
const std::uint8_t* clean_sector(const fat_volume* volume, std::uint32_t sector) {
  auto found = volume->cache.find(sector);
  // An empty dirty range means clean. One changed byte rules out the whole sector, and a sector
  // that isn't cached gives null rather than a read of the medium.
  if (found == volume->cache.end() || found->second.dirty_from != found->second.dirty_to) return nullptr;
  return found->second.bytes.get();
}

// A later FAT copy is never cached: it is the first's where the volume
// knows them equal (every write since went to each copy).
const std::uint8_t* held_sector(const fat_volume* volume, std::uint32_t sector) {
  if (const std::uint8_t* bytes = clean_sector(volume, sector)) return bytes;
  const fat_geometry& g = volume->geometry;
  std::uint32_t tables_end = g.reserved_sectors + g.fat_count * g.sectors_per_fat;
  // Only sectors of the second and later FATs go on from here; the first FAT and everything
  // outside the tables had their one chance above.
  if (volume->repair.copies_differ != 0 || sector < g.reserved_sectors + g.sectors_per_fat || sector >= tables_end) {
    return nullptr;
  }
  // The remainder folds a later copy onto the first: with 1 reserved sector and 9 per FAT, sector
  // 12 gives 1 + 11 % 9 = 3.
  return clean_sector(volume, g.reserved_sectors + (sector - g.reserved_sectors) % g.sectors_per_fat);
}

bool sound_sector_size(std::uint32_t bytes) {
  // A power of two shares no bit with the number below it, so 1024 passes and 1536 does not.
  return bytes >= fat_boot_sector_size && bytes <= fat_held_largest_sector && (bytes & (bytes - 1)) == 0;
}

long long medium_bytes_of(const std::uint8_t* header) {
  // Widened before the shift, since the field comes back as 32 bits and the high half would be
  // lost.
  return static_cast<long long>(get_field(header, fat_held_header.medium_bytes_high)) << 32 |
         get_field(header, fat_held_header.medium_bytes_low);
}

bool write_all(int fd, const void* bytes, std::size_t count, long long offset) {
  // A short write counts as a failure, just as an error does.
  return host->write_at(fd, bytes, count, offset) == static_cast<long>(count);
}

// The header and what it promises, checked before a byte past it is read.
bool header_sound(const std::uint8_t* header, fat_held_state state, long long medium_bytes, long long file_bytes) {
  if (std::memcmp(header, fat_held_magic, sizeof fat_held_magic) != 0) return false;
  if (get_field(header, fat_held_header.version) != fat_held_version) return false;
  if (get_field(header, fat_held_header.state) != static_cast<std::uint32_t>(state)) return false;
  std::uint32_t sector_bytes = get_field(header, fat_held_header.sector_bytes);
  std::uint32_t count = get_field(header, fat_held_header.sector_count);
  // These limits come before the size sum and the bit test below, keeping the bit index inside the
  // field and the copy to at most 64 + 128 * 4096 bytes.
  if (!sound_sector_size(sector_bytes) || count == 0 || count > fat_held_most_sectors) return false;
  if (medium_bytes_of(header) != medium_bytes) return false;
  // The length must match exactly: 33 sectors of 512 bytes need 16960. Sector 0 must be present
  // because the reader parses it as the boot sector.
  return file_bytes == static_cast<long long>(copy_bytes(count, sector_bytes)) && bit_of(header, 0);
}

}  // namespace

// Builds the copy in memory from cached sectors alone, then writes it in one go. Every refusal
// before that write leaves the file untouched.
int fat_hold_system_area(fat_volume* volume, int fd) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t count = g.data_first_sector;
  if (count == 0 || count > fat_held_most_sectors || !sound_sector_size(g.bytes_per_sector)) return -1;
  // Zeroed at the start, so the slots of absent sectors and the unused header bytes have a defined
  // content.
  std::vector<std::uint8_t> bytes(copy_bytes(count, g.bytes_per_sector), 0);
  std::uint8_t* header = bytes.data();
  for (std::uint32_t sector = 0; sector < count; ++sector) {
    const std::uint8_t* held = held_sector(volume, sector);
    // A missing sector is no failure; its present bit stays clear and tells the reader not to rely
    // on the zeros.
    if (held == nullptr) continue;
    std::memcpy(header + slot_offset(sector, g.bytes_per_sector), held, g.bytes_per_sector);
    set_bit(header, sector);
  }
  // Without the boot sector the reader would reject the copy, so none is written.
  if (!bit_of(header, 0)) return -1;
  long long medium_bytes = host->size_of(volume->fd);
  if (medium_bytes < 0) return -1;
  put_bytes_field(header, fat_held_header.magic, fat_held_magic);
  put_field(header, fat_held_header.version, fat_held_version);
  put_field(header, fat_held_header.state, static_cast<std::uint32_t>(fat_held_state::handed));
  put_field(header, fat_held_header.sector_bytes, g.bytes_per_sector);
  put_field(header, fat_held_header.serial, volume->serial);
  put_field(header, fat_held_header.medium_bytes_low, static_cast<std::uint32_t>(medium_bytes));
  put_field(header, fat_held_header.medium_bytes_high, static_cast<std::uint32_t>(medium_bytes >> 32));
  put_field(header, fat_held_header.sector_count, count);
  return write_all(fd, bytes.data(), bytes.size(), 0) ? 0 : -1;
}

// The area is filled in as the checks proceed, so after a false return its contents may be partial
// and must not be used.
bool fat_read_held_area(int fd, fat_held_state state, long long medium_bytes, fat_held_area* area) {
  std::uint8_t header[fat_held_header_size];
  long long file_bytes = host->size_of(fd);
  // The cast keeps the comparison signed, so a negative size is refused here too.
  if (file_bytes < static_cast<long long>(sizeof header)) return false;
  if (host->read_at(fd, header, sizeof header, 0) != static_cast<long>(sizeof header)) return false;
  if (!header_sound(header, state, medium_bytes, file_bytes)) return false;
  area->sector_bytes = get_field(header, fat_held_header.sector_bytes);
  area->sector_count = get_field(header, fat_held_header.sector_count);
  area->serial = get_field(header, fat_held_header.serial);
  area->medium_bytes = medium_bytes;
  // The header check has already tied the file's length to the count and sector size, so this is
  // exactly all the slots. They are stored without the header: sector n begins at n *
  // sector_bytes.
  std::size_t body = static_cast<std::size_t>(file_bytes) - sizeof header;
  area->bytes.assign(body, 0);
  if (host->read_at(fd, area->bytes.data(), body, sizeof header) != static_cast<long>(body)) return false;
  area->present.assign(area->sector_count, false);
  for (std::uint32_t sector = 0; sector < area->sector_count; ++sector) area->present[sector] = bit_of(header, sector);
  // The boot sector the copy holds must say what its header says.
  fat_geometry g{};
  const std::uint8_t* boot = area->bytes.data();
  if (!fat_read_geometry(boot, medium_bytes, &g)) return false;
  // A header that is consistent in itself but belongs to another layout or serial fails here.
  return g.bytes_per_sector == area->sector_bytes && g.data_first_sector == area->sector_count &&
         get_field(boot, fat_boot_volume_serial) == area->serial;
}

bool fat_held_area_is_of(const fat_volume* volume, const fat_held_area& held) {
  const fat_geometry& g = volume->geometry;
  return held.serial == volume->serial && held.sector_bytes == g.bytes_per_sector &&
         held.sector_count == g.data_first_sector;
}

// Refreshes the boot sector and root in a copy still marked as handed; the other slots keep what
// they held. The state byte is not changed here, but by fat_mark_held_area.
int fat_return_held_area(fat_volume* volume, int fd) {
  const fat_geometry& g = volume->geometry;
  fat_held_area held;
  if (!fat_read_held_area(fd, fat_held_state::handed, host->size_of(volume->fd), &held) ||
      !fat_held_area_is_of(volume, held)) {
    return -1;
  }
  std::uint8_t header[fat_held_header_size];
  // The raw header is read again so that only present bits are added and every other byte goes
  // back as it was.
  if (host->read_at(fd, header, sizeof header, 0) != static_cast<long>(sizeof header)) return -1;
  // The boot sector and the root, each in one write: their slots follow
  // one another as the sectors do.
  const std::pair<std::uint32_t, std::uint32_t> runs[] = {{0, 1}, {g.root_first_sector, g.root_sector_count}};
  std::vector<std::uint8_t> bytes;
  for (const auto& [first, count] : runs) {
    bytes.clear();
    for (std::uint32_t sector = first; sector < first + count; ++sector) {
      const std::uint8_t* now = clean_sector(volume, sector);
      // Changes must be flushed before the call, as a dirty or uncached sector ends it. If that
      // happens in the root, the boot sector's slot has already been rewritten.
      if (now == nullptr) return -1;
      bytes.insert(bytes.end(), now, now + g.bytes_per_sector);
      set_bit(header, sector);
    }
    // A root of 14 sectors from sector 19, at 512 bytes each, goes out as 7168 bytes at offset
    // 9792.
    if (!write_all(fd, bytes.data(), bytes.size(), static_cast<long long>(slot_offset(first, g.bytes_per_sector)))) return -1;
  }
  // The header goes last, so a newly set bit reaches the file only after its sector's bytes were
  // written.
  return write_all(fd, header, sizeof header, 0) ? 0 : -1;
}

int fat_mark_held_area(int fd, fat_held_state state) {
  std::uint8_t byte = static_cast<std::uint8_t>(state);
  // Writes the single state byte in place and checks nothing of the header around it. A reader
  // asking for a different state then refuses the copy.
  return write_all(fd, &byte, 1, fat_held_header.state.offset) ? 0 : -1;
}

}  // namespace flopgen
