#include "platform/drives/drive_faults.h"

#include "platform/drives/drive_notices.h"
#include "platform/drives/drives.h"
#include "platform/drives/drive_table.h"

namespace flopgen {

namespace {

bool write_out_failed = false;

}  // namespace

void drive_note_write_fault_on(int drive, const char* path) {
  write_out_failed = true;
  drive_at(drive).faulted = true;
  drive_tell_write_fault(drive, path);
}

void drive_note_write_fault(int drive) { drive_note_write_fault_on(drive, drive_at(drive).medium_path); }

void drives_write_fault(int drive) {
  if (drive >= 0 && drive < drive_letters) drive_note_write_fault(drive);
}

bool drives_write_faulted() { return write_out_failed; }

bool drive_faults_take() {
  bool failed = write_out_failed;
  write_out_failed = false;
  return failed;
}

}  // namespace flopgen
