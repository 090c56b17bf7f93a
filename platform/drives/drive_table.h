// What the run holds of each drive: the volume mounted from its medium,
// which medium of a changer is in, and a medium kept or handed to a child.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/drives/drive_settings.h"
#include "platform/fat/fat_services.h"

namespace flopgen {

struct drive_set;

// Whom the FAT driver tells its news of a drive's volume.
struct drive_news_teller {
  drive_set* drives;
  int drive;
};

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
  // The copy of its system area handed with the medium (the run's, for the
  // child now running), or taken with it (LABEL's); -1: none.
  int held_fd = -1;
  // The medium now in the drive could not be used: every call fails at
  // once until the operator may have changed it, at the next key wait.
  bool unusable;
  bool faulted;  // its medium did not take what was written
  bool refuses_writing;  // its medium was opened without writing: write-protected
  // The serial of the diskette this cycle mounted first (or made): a
  // diskette taken again after a Retry must be that one.
  bool serial_known;
  std::uint32_t serial;
  // Its medium is a new image not yet at its name (the drive's temporary,
  // or one handed by the run that started this one): written without
  // barriers, synced once by whoever puts it in place.
  bool unseen;
  std::vector<used_medium> used;  // every medium opened afresh in this run
  drive_news_teller news;         // the context the volume's news comes with
};

drive_state& drive_at(drive_set& drives, int drive);

}  // namespace flopgen
