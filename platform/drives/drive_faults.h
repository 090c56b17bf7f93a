// A medium that did not take what its drive wrote: said once per drive,
// and kept, so the run cannot end as if it had. The drives return the
// fault to the service that called them, which decides whether the run
// ends there, as DOS stops at a write fault.
#pragma once

namespace flopgen {

// The drive's medium failed: the drive and the run are marked, and the
// line is said once per drive and run.
void drive_note_write_fault(int drive);
// The same for the medium at path, not mounted yet.
void drive_note_write_fault_on(int drive, const char* path);
// The same for a drive number from outside the table; nothing for one
// that names no drive.
void drives_write_fault(int drive);
// Whether any medium failed in this run (drives_write_faulted), and the
// run's mark forgotten.
bool drive_faults_take();

}  // namespace flopgen
