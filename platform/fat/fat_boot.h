// The boot sector: its parameter block read into a volume's geometry, a
// new volume's serial, and the label's field. (A blank diskette is made
// through the face, fat_services.h.)
#pragma once

#include <cstdint>

namespace flopgen {

struct fat_geometry;

// Fills geometry from a boot sector read off a medium of medium_bytes;
// false when it holds no FAT12/FAT16 volume this driver trusts.
bool fat_read_geometry(const std::uint8_t* boot, long long medium_bytes, fat_geometry* geometry);

// The geometry of the standard blank diskette of medium_bytes, as the
// driver formats one; false when the size is no standard diskette's.
bool fat_standard_geometry(long long medium_bytes, fat_geometry* geometry);

// The serial of a run's blank made after blanks_before others.
std::uint32_t fat_new_volume_serial(unsigned blanks_before);
// Puts the 11 bytes of label into the boot sector's field; false, with
// nothing written, when the sector has no extended block to hold it.
bool fat_put_boot_label(std::uint8_t* boot, const std::uint8_t* label);

}  // namespace flopgen
