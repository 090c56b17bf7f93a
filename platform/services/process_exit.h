// The ways a DOS program's process ends.
#pragma once

namespace flopgen {

// Flushes every stream, puts the console back and ends with status.
[[noreturn]] void dos_exit(int status);
// Ends as the interrupt key does: at once, nothing more printed.
[[noreturn]] void dos_interrupt();

}  // namespace flopgen
