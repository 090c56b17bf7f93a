// A medium that did not take what its drive wrote: said once per drive,
// and kept, so the run cannot end as if it had. The drives return the
// fault to the service that called them, which decides whether the run
// ends there, as DOS stops at a write fault. The trouble of a diskette
// that DOS would ask the operator about is kept too, for that service.
#pragma once

namespace flopgen {

struct drive_set;

// What stopped a call at the diskette itself, as DOS names it to the operator.
enum drive_fault_kind {
  drive_fault_none,
  drive_fault_not_ready,      // no diskette, the door open
  drive_fault_read,           // the diskette could not be read
  drive_fault_write_protect,  // the diskette refuses writing
  drive_fault_write,          // a write or its read-back failed
};

struct drive_fault {
  int kind = drive_fault_none;
  int drive = -1;
};

// The drive's medium failed: the drive and the run are marked, and the
// line is said once per drive and run; nothing for a number that names
// no drive (a host path's -1).
void drive_note_write_fault(drive_set& drives, int drive);
// The same for the medium at path, not mounted yet.
void drive_note_write_fault_on(drive_set& drives, int drive, const char* path);
// The diskette in drive stopped the call being made (kind, as above).
void drive_note_fault(drive_set& drives, int drive, int kind);

}  // namespace flopgen
