// The copy of a volume's system area that a run hands its LABEL with the
// medium, and LABEL hands back: its header by name, as fat_layout.h names
// a boot sector's fields. The sectors follow the header, each in its own
// slot from sector 0 on (a sector not present as zeros there).
#pragma once

#include <cstdint>

#include "platform/fat/fat_layout.h"

namespace flopgen {

struct fat_held_header_fields {
  fat_field magic{0x00, 8};
  fat_field version{0x08, 1};
  fat_field state{0x09, 1};  // fat_held_state
  fat_field sector_bytes{0x0A, 2};
  fat_field serial{0x0C, 4};  // the boot sector's, which the copy must hold too
  fat_field medium_bytes_low{0x10, 4};
  fat_field medium_bytes_high{0x14, 4};
  fat_field sector_count{0x18, 4};  // the system area's: the data's first sector
  fat_field present{0x1C, 16};      // a bit a sector, sector 0 the lowest of the first byte
};
constexpr fat_held_header_fields fat_held_header{};

constexpr std::uint32_t fat_held_header_size = 0x40;
constexpr std::uint8_t fat_held_magic[8] = {'F', 'G', 'H', 'E', 'L', 'D', '\r', '\n'};
constexpr std::uint8_t fat_held_version = 1;
// What the present bits can say; a larger system area is not handed.
constexpr std::uint32_t fat_held_most_sectors = 128;
constexpr std::uint32_t fat_held_largest_sector = 4096;

struct fat_volume;
struct fat_held_area;
// Whether a copy read back (fat_read_held_area, which matched it to the
// medium's size) is of this very volume: its serial and its layout.
bool fat_held_area_is_of(const fat_volume* volume, const fat_held_area& held);

}  // namespace flopgen
