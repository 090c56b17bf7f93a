// Little-endian fields of on-disk structures.
#pragma once

#include <cstdint>

namespace flopgen {

// Values are assembled and stored one byte at a time, low byte first, so neither host byte order
// nor pointer alignment matters: 0x1234 is stored as 34 12.
inline std::uint32_t get16(const std::uint8_t* at) { return static_cast<std::uint32_t>(at[0] | at[1] << 8); }

inline std::uint32_t get32(const std::uint8_t* at) {
  return get16(at) | static_cast<std::uint32_t>(get16(at + 2)) << 16;
}

inline void put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put32(std::uint8_t* at, std::uint32_t value) {
  put16(at, value);
  put16(at + 2, value >> 16);
}

}  // namespace flopgen
