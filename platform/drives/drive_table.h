// What the run holds of each drive: the volume mounted from its medium,
// which medium of a changer is in, and a medium kept or handed to a child.
#pragma once

#include <vector>

#include "platform/drives/drive_settings.h"
#include "platform/fat/fat_services.h"

namespace flopgen {

// A medium the drive took in this run: which file it is (a device node by
// the device it stands for, so two names of one device are one medium).
struct used_medium {
  long long device;
  long long inode;
  int medium;
  char path[drive_setting_room];
};

struct drive_state {
  fat_volume* volume;
  char medium_path[drive_setting_room];  // what volume was mounted from
  int medium;                            // a changer's medium now in the drive, from 1
  bool accessed;                         // since that medium went in
  bool inheritance_looked_at;            // FLOPGEN_MEDIUM_FD_X, taken once at most
  // The medium left open while a child's changes are read afresh, so no
  // one else takes it meanwhile.
  bool kept;
  int kept_fd;
  bool kept_writable;
  bool kept_is_device;
  bool handed;  // its medium is inheritable for the child now running
  int handed_fd;
  // The medium now in the drive could not be used: every call fails at
  // once until the operator may have changed it, at the next key wait.
  bool unusable;
  bool faulted;  // its medium did not take what was written
  std::vector<used_medium> used;  // every medium opened afresh in this run
};

drive_state& drive_at(int drive);
int drive_number(const drive_state& state);
// Blanks the run set out to make, on any drive: the serial of the next
// one counts them, so two of one run differ and a run made again repeats.
unsigned& drives_blanks_made();

// Which medium is in, what was tried of it, which media were used and how
// many blanks were made, as at the run's start; what is mounted, kept or handed stays for its owner
// to let go.
void drive_table_reset();

}  // namespace flopgen
