#include "platform/fat/fat_boot_code.h"

#include <cstring>

#include "platform/fat/fat_layout.h"

namespace flopgen {

namespace {

// 16-bit real mode. The BIOS may enter at 0000:7C00 or at 07C0:0000, so the
// code jumps only relatively and reaches its message through DS = 0.
constexpr std::uint8_t boot_code[] = {
    0xFA,              // 00  cli
    0x31, 0xC0,        // 01  xor  ax, ax
    0x8E, 0xD8,        // 03  mov  ds, ax
    0x8E, 0xD0,        // 05  mov  ss, ax
    0xBC, 0x00, 0x7C,  // 07  mov  sp, 7C00h      ; stack below the sector
    0xFB,              // 0A  sti
    0xFC,              // 0B  cld
    0xBE, 0x00, 0x00,  // 0C  mov  si, message    ; address set when placed
    0xAC,              // 0F  next: lodsb
    0x84, 0xC0,        // 10  test al, al
    0x74, 0x09,        // 12  jz   wait (1D)
    0xB4, 0x0E,        // 14  mov  ah, 0Eh        ; teletype
    0xBB, 0x07, 0x00,  // 16  mov  bx, 0007h      ; page 0, grey
    0xCD, 0x10,        // 19  int  10h
    0xEB, 0xF2,        // 1B  jmp  next (0F)
    0x30, 0xE4,        // 1D  wait: xor ah, ah
    0xCD, 0x16,        // 1F  int  16h            ; read a key
    0xCD, 0x18,        // 21  int  18h            ; on to the next boot device
    0xCD, 0x19,        // 23  int  19h            ; a BIOS without that: boot again
    0xFA,              // 25  stop: cli
    0xF4,              // 26  hlt
    0xEB, 0xFC,        // 27  jmp  stop (25)
};                     // 29  message, ending in a zero byte
constexpr std::uint32_t message_address_at = 0x0D;
constexpr std::uint32_t load_address = 0x7C00;

}  // namespace

extern const char fat_boot_message[] =
    "\r\nThis is not a system diskette.\r\n"
    "Remove it and press any key to try the next boot device.\r\n";

namespace {

constexpr std::uint32_t message_offset = fat_boot_code.offset + sizeof boot_code;
// The terminating zero is part of what is placed.
static_assert(message_offset + sizeof fat_boot_message <= fat_boot_signature.offset,
              "code and message must end before the signature");
static_assert(fat_boot_code.offset >= fat_boot_type_text.offset + fat_boot_type_text.size,
              "the code must not overlap the parameter block");

}  // namespace

void fat_put_boot_code(std::uint8_t* boot) {
  std::memcpy(boot + fat_boot_code.offset, boot_code, sizeof boot_code);
  put16(boot + fat_boot_code.offset + message_address_at, load_address + message_offset);
  std::memcpy(boot + message_offset, fat_boot_message, sizeof fat_boot_message);
}

}  // namespace flopgen
