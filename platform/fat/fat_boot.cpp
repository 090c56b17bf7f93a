// The boot sector: reading its parameter block, and writing a blank diskette.
#include "platform/fat/fat_boot.h"

#include <cerrno>
#include <vector>

#include "platform/dos/dos_time.h"
#include "platform/fat/fat_boot_code.h"
#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_services.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// Implementations disagree on these counts, so they are neither made nor trusted.
constexpr std::uint32_t ambiguous_low = 4085;
constexpr std::uint32_t ambiguous_high = 4086;
constexpr std::uint32_t fat16_limit = 65525;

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
  if (place.fixed_time == fat_clock_time) return fat_new_volume_serial(place.blanks_before);
  std::uint64_t mix = static_cast<std::uint64_t>(place.fixed_time);
  mix ^= std::uint64_t{static_cast<std::uint8_t>(place.drive)} << 56;
  mix ^= std::uint64_t{static_cast<std::uint32_t>(place.medium)} << 24;
  mix += 0x9E3779B97F4A7C15ULL * (std::uint64_t{place.blanks_before} + 1);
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
  g->track_sectors = get_field(boot, fat_boot_sectors_per_track);
  g->unit_sectors = fat_unit_sectors(get_field(boot, fat_boot_sectors_per_track), get_field(boot, fat_boot_heads),
                                     g->bytes_per_sector);
  // A medium shorter than its volume is read as far as it goes; fat_mount
  // makes it read-only so nothing is written past its end.
  return medium_bytes >= static_cast<long long>(g->data_first_sector) * g->bytes_per_sector;
}

std::uint32_t fat_new_volume_serial(unsigned blanks_before) {
  // Distinct per diskette even when many are formatted within one second.
  std::uint64_t mix = static_cast<std::uint64_t>(host_now_nanoseconds());
  mix ^= static_cast<std::uint64_t>(host_process_id()) << 32;
  mix += 0x9E3779B97F4A7C15ULL * (std::uint64_t{blanks_before} + 1);
  return scrambled(mix);
}

bool fat_put_boot_label(std::uint8_t* boot, const std::uint8_t* label) {
  // Without the extended block those bytes are another boot sector's code.
  if (boot[fat_boot_extended_signature.offset] != fat_extended_signature) return false;
  put_bytes_field(boot, fat_boot_volume_label, label);
  return true;
}

namespace {

// The standard diskette formats, as DOS's FORMAT lays them out.
struct diskette_format {
  std::uint32_t total_sectors;
  std::uint32_t sectors_per_cluster;
  std::uint32_t root_entries;
  std::uint32_t sectors_per_fat;
  std::uint8_t media;
  std::uint32_t sectors_per_track;
  std::uint32_t heads;
};

constexpr diskette_format diskette_formats[] = {
    {320, 1, 64, 1, 0xFE, 8, 1},     {360, 1, 64, 2, 0xFC, 9, 1},      {640, 2, 112, 1, 0xFF, 8, 2},
    {720, 2, 112, 2, 0xFD, 9, 2},    {1440, 2, 112, 3, 0xF9, 9, 2},    {2400, 1, 224, 7, 0xF9, 15, 2},
    {2880, 1, 224, 9, 0xF0, 18, 2},  {5760, 2, 240, 9, 0xF0, 36, 2},
};
constexpr std::uint32_t sector_size = fat_boot_sector_size;
constexpr std::uint32_t reserved_sectors = 1;
constexpr std::uint32_t fat_copies = 2;
constexpr long long high_density_bytes = 2880LL * sector_size;

const diskette_format* format_of_size(long long bytes) {
  for (const diskette_format& f : diskette_formats) {
    if (static_cast<long long>(f.total_sectors) * sector_size == bytes) return &f;
  }
  return nullptr;
}

std::uint32_t system_sectors(const diskette_format& f) {
  return reserved_sectors + fat_copies * f.sectors_per_fat + f.root_entries * fat_entry_size / sector_size;
}

// The jump, the parameter block and the signature: what a geometry is read from.
void put_parameters(const diskette_format& f, std::uint8_t* boot) {
  struct field_value {
    fat_field field;
    std::uint32_t value;
  };
  const field_value parameters[] = {
      {fat_boot_bytes_per_sector, sector_size},      {fat_boot_sectors_per_cluster, f.sectors_per_cluster},
      {fat_boot_reserved_sectors, reserved_sectors}, {fat_boot_fat_count, fat_copies},
      {fat_boot_root_entries, f.root_entries},       {fat_boot_total_sectors_16, f.total_sectors},
      {fat_boot_media, f.media},                     {fat_boot_sectors_per_fat, f.sectors_per_fat},
      {fat_boot_sectors_per_track, f.sectors_per_track}, {fat_boot_heads, f.heads},
      {fat_boot_drive_number, 0x00},                 {fat_boot_extended_signature, fat_extended_signature},
  };
  const std::uint8_t jump[fat_boot_jump.size] = {fat_short_jump, 0x3C, 0x90};
  put_bytes_field(boot, fat_boot_jump, jump);
  for (const field_value& parameter : parameters) put_field(boot, parameter.field, parameter.value);
  put_field(boot, fat_boot_signature, fat_boot_signature_value);
}

void make_boot_sector(const diskette_format& f, const fat_medium_place& place, std::uint8_t* boot) {
  put_parameters(f, boot);
  put_bytes_field(boot, fat_boot_maker, "FLOPGEN ");
  put_field(boot, fat_boot_volume_serial, serial_for(place));
  fat_put_boot_label(boot, fat_no_label);
  put_bytes_field(boot, fat_boot_type_text, "FAT12   ");
  fat_put_boot_code(boot);
}

}  // namespace

bool fat_standard_geometry(long long medium_bytes, fat_geometry* geometry) {
  const diskette_format* f = format_of_size(medium_bytes);
  if (f == nullptr) return false;
  std::uint8_t boot[sector_size] = {};
  put_parameters(*f, boot);
  return fat_read_geometry(boot, medium_bytes, geometry);
}

namespace {

// The tables and an empty root first, the boot sector last, each synced
// where the medium is in use: one cut off before the end still has a boot
// sector of zeros, and is made blank again when next used. A new image no
// one sees takes no sync here: whoever puts it in place syncs it once.
int write_blank(const fat_blank_medium& medium, const diskette_format& f, const fat_medium_place& place,
                bool in_use) {
  std::vector<std::uint8_t> tables(static_cast<std::size_t>(system_sectors(f) - reserved_sectors) * sector_size, 0);
  for (std::uint32_t copy = 0; copy < fat_copies; ++copy) {
    // Entry 0 holds the media byte, entry 1 an end mark.
    std::uint8_t* table = tables.data() + static_cast<std::size_t>(copy) * f.sectors_per_fat * sector_size;
    table[0] = f.media;
    table[1] = 0xFF;
    table[2] = 0xFF;
  }
  std::uint8_t boot[sector_size] = {};
  make_boot_sector(f, place, boot);
  fat_medium_writer writer{medium.fd, medium.is_device, medium.verify,
                           fat_unit_sectors(f.sectors_per_track, f.heads, sector_size) * sector_size};
  if (fat_write_medium(writer, sector_size, tables.data(), static_cast<std::uint32_t>(tables.size())) != 0 ||
      (in_use && fat_sync_medium(medium.fd) != 0) || fat_write_medium(writer, 0, boot, sector_size) != 0 ||
      (in_use && fat_sync_medium(medium.fd) != 0)) {
    return -1;
  }
  return 0;
}

bool all_zero(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// An image file of zeros of no standard size, no larger than the largest
// diskette: what a cut left of an image being made, or a file made empty.
bool image_of_zeros(const fat_blank_medium& medium) {
  if (medium.is_device || medium.bytes > 2 * high_density_bytes) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(medium.bytes));
  return fat_read_medium(medium.fd, false, bytes.data(), bytes.size(), 0) == static_cast<long>(bytes.size()) &&
         all_zero(bytes.data(), bytes.size());
}

}  // namespace

int fat_format_blank_diskette(int fd, const fat_medium_place& place, bool verify) {
  const diskette_format* f = format_of_size(high_density_bytes);
  // The data area stays a hole: zeros cost nothing to write.
  if (host->resize(fd, high_density_bytes) != 0) return -1;
  return write_blank({fd, false, verify, high_density_bytes}, *f, place, false);
}

bool fat_holds_nothing(const fat_blank_medium& medium) {
  if (medium.bytes == 0 && !medium.is_device) return true;
  std::uint8_t boot[sector_size];
  if (medium.bytes < sector_size || fat_read_medium(medium.fd, medium.is_device, boot, sector_size, 0) != sector_size) {
    return false;
  }
  if (!all_zero(boot, sector_size)) return false;
  return format_of_size(medium.bytes) != nullptr || image_of_zeros(medium);
}

int fat_format_if_empty(const fat_blank_medium& medium, const fat_medium_place& place) {
  if (!fat_holds_nothing(medium)) return 0;
  // An image file of no bytes is made 1.44 MB of zeros first: a cut then
  // leaves zeros, which are blank again.
  if (medium.bytes == 0 && !medium.is_device) {
    if (host->resize(medium.fd, high_density_bytes) != 0) return -1;
    return write_blank({medium.fd, false, medium.verify, high_density_bytes}, *format_of_size(high_density_bytes), place,
                       true) == 0
               ? 1
               : -1;
  }
  const diskette_format* f = format_of_size(medium.bytes);
  if (f == nullptr) {
    if (host->resize(medium.fd, high_density_bytes) != 0) return -1;
    f = format_of_size(high_density_bytes);
  }
  return write_blank(medium, *f, place, true) == 0 ? 1 : -1;
}

}  // namespace flopgen
