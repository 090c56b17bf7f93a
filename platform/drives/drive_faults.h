// A medium that did not take what its drive wrote: said once per drive,
// and the run cannot end as if it had; in a run that asked for it, it
// ends the run there, as DOS stops at a write fault.
#pragma once

namespace flopgen {

// Said once, and the run ends if it asked to (drives_end_run_at_write_fault),
// else the fault stays for drives_close to return.
void drives_write_fault(int drive);
// From now on a write fault calls end_run (which does not return) once said.
void drives_end_run_at_write_fault(void (*end_run)());

// The same for a drive whose volume the drives hold.
void drive_note_write_fault(int drive);
// The same for the medium at path, not mounted yet.
void drive_note_write_fault_on(int drive, const char* path);
// Whether any medium failed since the last call, which forgets it.
bool drive_faults_take();

}  // namespace flopgen
