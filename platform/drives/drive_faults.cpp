#include "platform/drives/drive_faults.h"

#include "platform/drives/drive_notices.h"
#include "platform/drives/drive_table.h"

namespace flopgen {

namespace {

bool write_out_failed = false;
void (*end_run_at_write_fault)() = nullptr;

}  // namespace

void drive_note_write_fault_on(int drive, const char* path) {
  write_out_failed = true;
  drive_at(drive).faulted = true;
  if (!drive_tell_write_fault(drive, path)) return;
  if (end_run_at_write_fault != nullptr) end_run_at_write_fault();
}

void drive_note_write_fault(int drive) { drive_note_write_fault_on(drive, drive_at(drive).medium_path); }

void drives_write_fault(int drive) {
  if (drive >= 0 && drive < drive_letters) drive_note_write_fault(drive);
}

void drives_end_run_at_write_fault(void (*end_run)()) { end_run_at_write_fault = end_run; }

bool drive_faults_take() {
  bool failed = write_out_failed;
  write_out_failed = false;
  return failed;
}

}  // namespace flopgen
