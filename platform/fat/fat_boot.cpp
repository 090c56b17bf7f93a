// The boot sector: reading its parameter block, and writing a blank diskette.
#include <cerrno>

#include "platform/dos/dos_time.h"
#include "platform/fat/fat_boot_code.h"
#include "platform/fat/fat_services.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// Implementations disagree on these counts, so they are neither made nor trusted.
constexpr std::uint32_t ambiguous_low = 4085;
constexpr std::uint32_t ambiguous_high = 4086;
constexpr std::uint32_t fat16_limit = 65525;

int write_sector(int fd, const std::uint8_t* bytes, long long offset, bool verify) {
  long n = host->write_at(fd, bytes, fat_boot_sector_size, offset);
  if (n != fat_boot_sector_size) {
    if (n >= 0) errno = ENOSPC;
    return -1;
  }
  if (verify && !fat_reads_back_as_written(fd, offset, bytes, fat_boot_sector_size)) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// Blank diskettes this process has made, so two of one run differ.
std::uint32_t blanks_formatted = 0;

std::uint32_t scrambled(std::uint64_t mix) {
  mix ^= mix >> 29;
  mix *= 0xBF58476D1CE4E5B9ULL;
  mix ^= mix >> 32;
  mix *= 0x94D049BB133111EBULL;
  mix ^= mix >> 31;
  return static_cast<std::uint32_t>(mix);
}

// The same time, place and count give the same serial in any run.
std::uint32_t serial_for(const fat_medium_place& place) {
  long long epoch = 0;
  if (source_date_epoch(&epoch) != source_date_set) return fat_new_volume_serial();
  std::uint64_t mix = static_cast<std::uint64_t>(epoch);
  mix ^= std::uint64_t{static_cast<std::uint8_t>(place.drive)} << 56;
  mix ^= std::uint64_t{static_cast<std::uint32_t>(place.medium)} << 24;
  mix += 0x9E3779B97F4A7C15ULL * ++blanks_formatted;
  return scrambled(mix);
}

bool power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

bool sane_counts(const fat_geometry& g) {
  if (g.bytes_per_sector < 512 || g.bytes_per_sector > 4096 || !power_of_two(g.bytes_per_sector)) return false;
  if (!power_of_two(g.sectors_per_cluster) || g.sectors_per_cluster > 128) return false;
  if (g.reserved_sectors == 0 || g.fat_count == 0 || g.fat_count > 4) return false;
  if (g.root_entry_count == 0 || g.sectors_per_fat == 0) return false;
  return g.media >= fat_lowest_media;
}

// Derives the areas; false when they do not fit the volume.
bool lay_out(fat_geometry* g) {
  g->root_first_sector = g->reserved_sectors + g->fat_count * g->sectors_per_fat;
  g->root_sector_count = (g->root_entry_count * fat_entry_size + g->bytes_per_sector - 1) / g->bytes_per_sector;
  g->data_first_sector = g->root_first_sector + g->root_sector_count;
  if (g->data_first_sector >= g->total_sectors) return false;
  g->cluster_count = (g->total_sectors - g->data_first_sector) / g->sectors_per_cluster;
  g->bytes_per_cluster = g->bytes_per_sector * g->sectors_per_cluster;
  if (g->cluster_count == 0 || g->cluster_count >= fat16_limit) return false;
  if (g->cluster_count == ambiguous_low || g->cluster_count == ambiguous_high) return false;
  g->fat_bits = g->cluster_count < ambiguous_low ? 12 : 16;
  // The table must hold an entry for every cluster.
  std::uint64_t table_bytes = g->fat_bits == 12 ? (std::uint64_t{g->cluster_count} + 2) * 3 / 2 + 1
                                                 : (std::uint64_t{g->cluster_count} + 2) * 2;
  return std::uint64_t{g->sectors_per_fat} * g->bytes_per_sector >= table_bytes;
}

}  // namespace

bool fat_read_geometry(const std::uint8_t* boot, long long medium_bytes, fat_geometry* g) {
  bool signed_sector = get_field(boot, fat_boot_signature) == fat_boot_signature_value;
  std::uint8_t jump_code = boot[fat_boot_jump.offset];
  bool jump = jump_code == fat_short_jump || jump_code == fat_near_jump;
  if (!signed_sector && !jump) return false;
  *g = {};
  g->bytes_per_sector = get_field(boot, fat_boot_bytes_per_sector);
  g->sectors_per_cluster = get_field(boot, fat_boot_sectors_per_cluster);
  g->reserved_sectors = get_field(boot, fat_boot_reserved_sectors);
  g->fat_count = get_field(boot, fat_boot_fat_count);
  g->root_entry_count = get_field(boot, fat_boot_root_entries);
  g->total_sectors = get_field(boot, fat_boot_total_sectors_16);
  if (g->total_sectors == 0) g->total_sectors = get_field(boot, fat_boot_total_sectors_32);
  g->media = boot[fat_boot_media.offset];
  g->sectors_per_fat = get_field(boot, fat_boot_sectors_per_fat);
  if (!sane_counts(*g) || !lay_out(g)) return false;
  g->unit_sectors = fat_unit_sectors(get_field(boot, fat_boot_sectors_per_track), get_field(boot, fat_boot_heads),
                                     g->bytes_per_sector);
  // A medium shorter than its volume is read as far as it goes; fat_mount
  // makes it read-only so nothing is written past its end.
  return medium_bytes >= static_cast<long long>(g->data_first_sector) * g->bytes_per_sector;
}

std::uint32_t fat_new_volume_serial() {
  // Distinct per diskette even when many are formatted within one second.
  std::uint64_t mix = static_cast<std::uint64_t>(host_now_nanoseconds());
  mix ^= static_cast<std::uint64_t>(host_process_id()) << 32;
  mix += 0x9E3779B97F4A7C15ULL * ++blanks_formatted;
  return scrambled(mix);
}

bool fat_put_boot_label(std::uint8_t* boot, const std::uint8_t* label) {
  // Without the extended block those bytes are another boot sector's code.
  if (boot[fat_boot_extended_signature.offset] != fat_extended_signature) return false;
  put_bytes_field(boot, fat_boot_volume_label, label);
  return true;
}

int fat_format_blank_diskette(int fd, const fat_medium_place& place, bool verify) {
  constexpr std::uint32_t sector = fat_boot_sector_size;
  constexpr std::uint32_t total = 2880;
  constexpr std::uint32_t reserved = 1;
  constexpr std::uint32_t fat_copies = 2;
  constexpr std::uint32_t fat_sectors = 9;
  constexpr std::uint8_t media = 0xF0;
  struct field_value {
    fat_field field;
    std::uint32_t value;
  };
  static constexpr field_value parameters[] = {
      {fat_boot_bytes_per_sector, sector},   {fat_boot_sectors_per_cluster, 1},
      {fat_boot_reserved_sectors, reserved}, {fat_boot_fat_count, fat_copies},
      {fat_boot_root_entries, 224},          {fat_boot_total_sectors_16, total},
      {fat_boot_media, media},               {fat_boot_sectors_per_fat, fat_sectors},
      {fat_boot_sectors_per_track, 18},      {fat_boot_heads, 2},
      {fat_boot_drive_number, 0x00},         {fat_boot_extended_signature, fat_extended_signature},
  };
  std::uint8_t boot[sector] = {};
  const std::uint8_t jump[fat_boot_jump.size] = {fat_short_jump, 0x3C, 0x90};
  put_bytes_field(boot, fat_boot_jump, jump);
  put_bytes_field(boot, fat_boot_maker, "FLOPGEN ");
  for (const field_value& parameter : parameters) put_field(boot, parameter.field, parameter.value);
  put_field(boot, fat_boot_volume_serial, serial_for(place));
  fat_put_boot_label(boot, fat_no_label);
  put_bytes_field(boot, fat_boot_type_text, "FAT12   ");
  fat_put_boot_code(boot);
  put_field(boot, fat_boot_signature, fat_boot_signature_value);

  // Entry 0 holds the media byte, entry 1 an end mark.
  std::uint8_t table_start[sector] = {};
  table_start[0] = media;
  table_start[1] = 0xFF;
  table_start[2] = 0xFF;
  // The rest of the image stays a hole: zeros cost nothing to write.
  if (host->resize(fd, static_cast<long long>(total) * sector) != 0) return -1;
  if (write_sector(fd, boot, 0, verify) != 0) return -1;
  for (std::uint32_t copy = 0; copy < fat_copies; ++copy) {
    long long at = static_cast<long long>(reserved + copy * fat_sectors) * sector;
    if (write_sector(fd, table_start, at, verify) != 0) return -1;
  }
  return 0;
}

}  // namespace flopgen
