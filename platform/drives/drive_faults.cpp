#include "platform/drives/drive_faults.h"

#include "platform/drives/drive_notices.h"
#include "platform/drives/drive_set.h"
#include "platform/drives/drives.h"

namespace flopgen {

void drive_note_write_fault_on(drive_set& drives, int drive, const char* path) {
  drives.write_faulted = true;
  drive_at(drives, drive).faulted = true;
  drive_tell_write_fault(drives, drive, path);
}

void drive_note_write_fault(drive_set& drives, int drive) {
  if (drive < 0 || drive >= drive_letters) return;
  drive_note_write_fault_on(drives, drive, drive_at(drives, drive).medium_path);
}

bool drives_write_faulted(const drive_set& drives) { return drives.write_faulted; }

}  // namespace flopgen
