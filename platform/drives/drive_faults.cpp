/*
 * Keeps trouble met at a diskette in the drive set, with two lifetimes. The fault slot holds one
 * entry, which a later fault overwrites and taking or forgetting empties; the write-fault marks on
 * the run and the drive are cleared by neither.
 */
#include "platform/drives/drive_faults.h"

#include "platform/drives/drive_notices.h"
#include "platform/drives/drive_set.h"
#include "platform/drives/drives.h"
#include "platform/drives/fat_drive.h"

namespace flopgen {

void drive_note_fault(drive_set& drives, int drive, int kind) { drives.fault = {kind, drive}; }

void drive_note_write_fault_on(drive_set& drives, int drive, const char* path) {
  drives.write_faulted = true;
  drive_at(drives, drive).faulted = true;
  drive_note_fault(drives, drive, drive_fault_write);
  drive_tell_write_fault(drives, drive, path);
}

void drive_note_write_fault(drive_set& drives, int drive) {
  if (drive < 0 || drive >= drive_letters) return;
  drive_note_write_fault_on(drives, drive, drive_at(drives, drive).medium_path);
}

bool drives_write_faulted(const drive_set& drives) { return drives.write_faulted; }

void drives_forget_fault(drive_set& drives) { drives.fault = {}; }

// Taking empties the slot, so one fault is not acted on twice; with nothing kept the result is
// drive_fault_none and drive -1.
drive_fault drives_take_fault(drive_set& drives) {
  drive_fault fault = drives.fault;
  drives.fault = {};
  return fault;
}

// A damaged or short volume refuses changes too, but not as a diskette's
// protection does: only a medium opened without writing is that.
void drives_note_refused_change(const drive_place& place) {
  // The cast below is valid only for a place of the FAT table.
  if (place.ops != &fat_drive_ops) return;
  int drive = static_cast<const fat_drive_place&>(place).drive;
  const drive_state& state = drive_at(*place.drives, drive);
  if (state.volume != nullptr && state.refuses_writing) drive_note_fault(*place.drives, drive, drive_fault_write_protect);
}

}  // namespace flopgen
