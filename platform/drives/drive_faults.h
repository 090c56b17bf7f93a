// A medium that did not take what its drive wrote: said once per drive,
// and kept, so the run cannot end as if it had. The drives return the
// fault to the service that called them, which decides whether the run
// ends there, as DOS stops at a write fault.
#pragma once

namespace flopgen {

struct drive_set;

// The drive's medium failed: the drive and the run are marked, and the
// line is said once per drive and run; nothing for a number that names
// no drive (a host path's -1).
void drive_note_write_fault(drive_set& drives, int drive);
// The same for the medium at path, not mounted yet.
void drive_note_write_fault_on(drive_set& drives, int drive, const char* path);

}  // namespace flopgen
