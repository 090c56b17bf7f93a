// The FAT12/FAT16 on-disk layout by name: the boot sector with its
// parameter block and extended block, the 32-byte directory entry and the
// long-name entry. Fields are little-endian; a field of 1, 2 or 4 bytes is
// a number, any other size a run of bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/fat/fat_bytes.h"

namespace flopgen {

struct fat_field {
  std::uint32_t offset;
  std::uint32_t size;
};

// ---- boot sector and parameter block -------------------------------------

constexpr std::uint32_t fat_boot_sector_size = 512;

constexpr fat_field fat_boot_jump{0x00, 3};
constexpr fat_field fat_boot_maker{0x03, 8};
constexpr fat_field fat_boot_bytes_per_sector{0x0B, 2};
constexpr fat_field fat_boot_sectors_per_cluster{0x0D, 1};
constexpr fat_field fat_boot_reserved_sectors{0x0E, 2};
constexpr fat_field fat_boot_fat_count{0x10, 1};
constexpr fat_field fat_boot_root_entries{0x11, 2};
constexpr fat_field fat_boot_total_sectors_16{0x13, 2};
constexpr fat_field fat_boot_media{0x15, 1};
constexpr fat_field fat_boot_sectors_per_fat{0x16, 2};
constexpr fat_field fat_boot_sectors_per_track{0x18, 2};
constexpr fat_field fat_boot_heads{0x1A, 2};
constexpr fat_field fat_boot_hidden_sectors{0x1C, 4};
constexpr fat_field fat_boot_total_sectors_32{0x20, 4};  // when the 16-bit count is 0

// The extended block; its fields hold only when the signature is there.
constexpr fat_field fat_boot_drive_number{0x24, 1};
constexpr fat_field fat_boot_extended_signature{0x26, 1};
constexpr fat_field fat_boot_volume_serial{0x27, 4};
constexpr fat_field fat_boot_volume_label{0x2B, 11};
constexpr fat_field fat_boot_type_text{0x36, 8};  // informational only
constexpr fat_field fat_boot_code{0x3E, 448};
constexpr fat_field fat_boot_signature{510, 2};

constexpr std::uint8_t fat_extended_signature = 0x29;
constexpr std::uint32_t fat_boot_signature_value = 0xAA55;  // bytes 0x55 0xAA
constexpr std::uint8_t fat_short_jump = 0xEB;
constexpr std::uint8_t fat_near_jump = 0xE9;
constexpr std::uint8_t fat_lowest_media = 0xF0;
// The label field of a volume without a label.
constexpr std::uint8_t fat_no_label[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

// ---- directory entry ---------------------------------------------------------

constexpr std::uint32_t fat_entry_size = 32;  // a long-name entry's too
constexpr fat_field fat_entry_name{0x00, 11};  // base and extension as one, space-padded
constexpr fat_field fat_entry_base{0x00, 8};
constexpr fat_field fat_entry_extension{0x08, 3};
constexpr fat_field fat_entry_attributes{0x0B, 1};
constexpr fat_field fat_entry_case_flags{0x0C, 1};
constexpr fat_field fat_entry_creation_tenths{0x0D, 1};
constexpr fat_field fat_entry_creation_time{0x0E, 2};
constexpr fat_field fat_entry_creation_date{0x10, 2};
constexpr fat_field fat_entry_access_date{0x12, 2};
constexpr fat_field fat_entry_high_cluster{0x14, 2};  // 0 on FAT12/FAT16
constexpr fat_field fat_entry_write_time{0x16, 2};
constexpr fat_field fat_entry_write_date{0x18, 2};
constexpr fat_field fat_entry_first_cluster{0x1A, 2};
constexpr fat_field fat_entry_file_size{0x1C, 4};

constexpr std::uint8_t fat_attribute_read_only = 0x01;
constexpr std::uint8_t fat_attribute_hidden = 0x02;
constexpr std::uint8_t fat_attribute_system = 0x04;
constexpr std::uint8_t fat_attribute_label = 0x08;
constexpr std::uint8_t fat_attribute_directory = 0x10;
constexpr std::uint8_t fat_attribute_archive = 0x20;
constexpr std::uint8_t fat_attribute_long_name = 0x0F;
// A long-name entry is told by the low six bits; the top two are reserved.
constexpr std::uint8_t fat_attribute_kind_mask = 0x3F;

constexpr std::uint8_t fat_case_lower_base = 0x08;
constexpr std::uint8_t fat_case_lower_extension = 0x10;

// First byte of the name.
constexpr std::uint8_t fat_end_of_directory = 0x00;  // this slot and every later one free
constexpr std::uint8_t fat_deleted = 0xE5;
constexpr std::uint8_t fat_stands_for_e5 = 0x05;  // a name that really starts with 0xE5

inline bool fat_is_long_piece(const std::uint8_t* raw) {
  return (raw[fat_entry_attributes.offset] & fat_attribute_kind_mask) == fat_attribute_long_name;
}

// ---- long-name entry ---------------------------------------------------------

constexpr fat_field fat_long_order{0x00, 1};
constexpr fat_field fat_long_units_first{0x01, 10};
constexpr fat_field fat_long_attributes{0x0B, 1};
constexpr fat_field fat_long_type{0x0C, 1};
constexpr fat_field fat_long_checksum{0x0D, 1};
constexpr fat_field fat_long_units_middle{0x0E, 12};
constexpr fat_field fat_long_cluster{0x1A, 2};
constexpr fat_field fat_long_units_last{0x1C, 4};

constexpr std::uint8_t fat_long_last_piece = 0x40;  // or-ed into the order of the piece stored first
constexpr std::uint8_t fat_long_order_mask = 0x1F;
constexpr int fat_long_order_limit = 20;
constexpr int fat_units_per_entry = 13;
constexpr std::uint16_t fat_long_name_end = 0x0000;      // after the last unit, when there is room
constexpr std::uint16_t fat_long_name_padding = 0xFFFF;  // every unit after that

// Where each of a piece's UTF-16 units lies, in the order of the name.
constexpr std::uint32_t fat_long_unit_offsets[fat_units_per_entry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
static_assert(fat_long_unit_offsets[0] == fat_long_units_first.offset);
static_assert(fat_long_unit_offsets[5] == fat_long_units_middle.offset);
static_assert(fat_long_unit_offsets[11] == fat_long_units_last.offset);
static_assert((fat_long_units_first.size + fat_long_units_middle.size + fat_long_units_last.size) / 2 ==
              fat_units_per_entry);

// ---- allocation table ----------------------------------------------------------

constexpr std::uint32_t fat12_entry_mask = 0xFFF;
constexpr std::uint32_t fat12_end_marks = 0xFF8;  // every value from here up ends a chain
constexpr std::uint32_t fat16_end_marks = 0xFFF8;
constexpr std::uint32_t fat12_end_mark = 0xFFF;  // the one written
constexpr std::uint32_t fat16_end_mark = 0xFFFF;
constexpr std::uint32_t fat12_bad_cluster = 0xFF7;  // a cluster the medium cannot hold
constexpr std::uint32_t fat16_bad_cluster = 0xFFF7;
// Entry 0 holds the media byte under these bits.
constexpr std::uint32_t fat12_media_entry = 0xF00;
constexpr std::uint32_t fat16_media_entry = 0xFF00;
// FAT16 entry 1's top bits: "unmounted cleanly" and "no disk error".
constexpr std::uint32_t fat16_state_bits = 0xC000;

// ---- reading and writing fields ----------------------------------------------

inline std::uint32_t get_field(const std::uint8_t* bytes, fat_field field) {
  if (field.size == 1) return bytes[field.offset];
  if (field.size == 2) return get16(bytes + field.offset);
  return get32(bytes + field.offset);
}

inline void put_field(std::uint8_t* bytes, fat_field field, std::uint32_t value) {
  if (field.size == 1) {
    bytes[field.offset] = static_cast<std::uint8_t>(value);
  } else if (field.size == 2) {
    put16(bytes + field.offset, value);
  } else {
    put32(bytes + field.offset, value);
  }
}

inline void put_bytes_field(std::uint8_t* bytes, fat_field field, const void* from) {
  std::memcpy(bytes + field.offset, from, field.size);
}

}  // namespace flopgen
