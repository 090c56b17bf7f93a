// The boot code of a blank diskette: a machine started from it says the
// diskette holds no system, waits for a key and goes on to its next boot
// device.
#pragma once

#include <cstdint>

namespace flopgen {

// What that machine shows: plain ASCII, CR LF line ends.
extern const char fat_boot_message[];

// Puts the code and the message into a boot sector's code area, leaving the
// jump, the parameter block and the signature as they are.
void fat_put_boot_code(std::uint8_t* boot);

}  // namespace flopgen
