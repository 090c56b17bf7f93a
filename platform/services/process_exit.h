// The ways a DOS program's process ends.
#pragma once

namespace flopgen {

// Flushes every stream, puts the console back and ends with status.
[[noreturn]] void dos_exit(int status);
// Ends as the interrupt key does: at once, nothing more printed.
[[noreturn]] void dos_interrupt();
// Ends at a failure met in the middle of a service (the heap cannot be
// had): message on standard error and status 1, the console put back and
// no temporary left, but nothing written out: what the drives hold in
// memory may be half changed, while each medium holds what its last
// write-out left, which one more run completes.
[[noreturn]] void dos_abort_run(const char* message);

}  // namespace flopgen
