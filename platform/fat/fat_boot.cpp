// The boot sector: reading its parameter block, and writing a blank diskette.
#include <cerrno>
#include <cstring>

#include "platform/fat/fat_bytes.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// Implementations disagree on these counts, so they are neither made nor trusted.
constexpr std::uint32_t ambiguous_low = 4085;
constexpr std::uint32_t ambiguous_high = 4086;
constexpr std::uint32_t fat16_limit = 65525;

int write_sector(int fd, const std::uint8_t* bytes, long long offset) {
  long n = host->write_at(fd, bytes, 512, offset);
  if (n == 512) return 0;
  if (n >= 0) errno = ENOSPC;
  return -1;
}

bool power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

bool sane_counts(const fat_geometry& g) {
  if (g.bytes_per_sector < 512 || g.bytes_per_sector > 4096 || !power_of_two(g.bytes_per_sector)) return false;
  if (!power_of_two(g.sectors_per_cluster) || g.sectors_per_cluster > 128) return false;
  if (g.reserved_sectors == 0 || g.fat_count == 0 || g.fat_count > 4) return false;
  if (g.root_entry_count == 0 || g.sectors_per_fat == 0) return false;
  return g.media >= 0xF0;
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
  bool signed_sector = boot[510] == 0x55 && boot[511] == 0xAA;
  bool jump = boot[0] == 0xEB || boot[0] == 0xE9;
  if (!signed_sector && !jump) return false;
  *g = {};
  g->bytes_per_sector = get16(boot + 0x0B);
  g->sectors_per_cluster = boot[0x0D];
  g->reserved_sectors = get16(boot + 0x0E);
  g->fat_count = boot[0x10];
  g->root_entry_count = get16(boot + 0x11);
  g->total_sectors = get16(boot + 0x13);
  if (g->total_sectors == 0) g->total_sectors = get32(boot + 0x20);
  g->media = boot[0x15];
  g->sectors_per_fat = get16(boot + 0x16);
  if (!sane_counts(*g) || !lay_out(g)) return false;
  // A medium shorter than its volume is read as far as it goes; fat_mount
  // makes it read-only so nothing is written past its end.
  return medium_bytes >= static_cast<long long>(g->data_first_sector) * g->bytes_per_sector;
}

std::uint32_t fat_new_volume_serial() {
  // Distinct per diskette even when many are formatted within one second.
  static std::uint32_t formatted = 0;
  std::uint64_t mix = static_cast<std::uint64_t>(host_now_nanoseconds());
  mix ^= static_cast<std::uint64_t>(host_process_id()) << 32;
  mix += 0x9E3779B97F4A7C15ULL * ++formatted;
  mix ^= mix >> 29;
  mix *= 0xBF58476D1CE4E5B9ULL;
  mix ^= mix >> 32;
  return static_cast<std::uint32_t>(mix);
}

int fat_format_blank_diskette(int fd) {
  constexpr std::uint32_t sector = 512;
  constexpr std::uint32_t total = 2880;
  constexpr std::uint32_t fat_sectors = 9;
  std::uint8_t boot[sector] = {};
  const std::uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(boot, jump, sizeof jump);
  std::memcpy(boot + 3, "FLOPGEN ", 8);
  put16(boot + 0x0B, sector);
  boot[0x0D] = 1;
  put16(boot + 0x0E, 1);
  boot[0x10] = 2;
  put16(boot + 0x11, 224);
  put16(boot + 0x13, total);
  boot[0x15] = 0xF0;
  put16(boot + 0x16, fat_sectors);
  put16(boot + 0x18, 18);
  put16(boot + 0x1A, 2);
  boot[0x24] = 0x00;
  boot[0x26] = 0x29;
  put32(boot + 0x27, fat_new_volume_serial());
  std::memcpy(boot + 0x2B, "NO NAME    ", 11);
  std::memcpy(boot + 0x36, "FAT12   ", 8);
  // Boot code that only halts, so a machine started from it does no harm.
  boot[0x3E] = 0xFA;
  boot[0x3F] = 0xF4;
  boot[0x40] = 0xEB;
  boot[0x41] = 0xFD;
  boot[510] = 0x55;
  boot[511] = 0xAA;

  std::uint8_t table_start[sector] = {};
  table_start[0] = 0xF0;
  table_start[1] = 0xFF;
  table_start[2] = 0xFF;
  // The rest of the image stays a hole: zeros cost nothing to write.
  if (host->resize(fd, static_cast<long long>(total) * sector) != 0) return -1;
  if (write_sector(fd, boot, 0) != 0) return -1;
  for (std::uint32_t copy = 0; copy < 2; ++copy) {
    if (write_sector(fd, table_start, static_cast<long long>(1 + copy * fat_sectors) * sector) != 0) return -1;
  }
  return 0;
}

}  // namespace flopgen
