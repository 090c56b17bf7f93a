// What the run holds of each drive: the volume mounted from its medium,
// which medium of a changer is in, and a medium kept or handed to a child.
#pragma once

#include "platform/drives/drive_settings.h"
#include "platform/fat/fat_services.h"

namespace flopgen {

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
};

drive_state& drive_at(int drive);
int drive_number(const drive_state& state);

// Which medium is in and what was tried of it, as at the run's start; what
// is mounted, kept or handed stays for its owner to let go.
void drive_table_reset();

}  // namespace flopgen
