// Everything the drives hold for a run, in one object that the run state
// builds and hands down: each drive's state, what went wrong, the folder
// drives' index, files and listings, the layout guard's folders, the
// write-out under way, the places a service call holds, and the new
// images in making. Built anew for each run, so nothing of one run is
// carried into the next.
#pragma once

#include <string>

#include "platform/console/notices.h"
#include "platform/dos/run_configuration.h"
#include "platform/drives/blank_image.h"
#include "platform/drives/drive_faults.h"
#include "platform/drives/drive_settings.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/fat_drive.h"
#include "platform/drives/folder_drive.h"
#include "platform/drives/folder_files.h"
#include "platform/drives/folder_index.h"
#include "platform/drives/folder_listings.h"
#include "platform/drives/layout_guard.h"
#include "platform/drives/place_pool.h"
#include "platform/drives/write_out_progress.h"

namespace flopgen {

struct drive_set {
  // Handed down by whoever builds the set: what the run was configured
  // with, and where what the drives say is kept.
  const run_configuration* configuration = nullptr;
  notice_book* notices = nullptr;

  drive_state table[drive_letters] = {};
  // Blanks the run set out to make, on any drive: the serial of the next
  // one counts them, so two of one run differ and a run made again repeats.
  unsigned blanks_made = 0;
  bool write_faulted = false;  // some medium did not take what was written
  std::string last_trouble;    // the last trouble explained or write fault
  drive_fault fault{};         // the diskette trouble the call under way met

  // Each begins as a process holding no drives had it, all zeros.
  folder_index index{};
  folder_file_set folder_files{};
  folder_listing_set listings{};
  layout_guard guard{};
  write_out_watch progress{};
  place_pool<fat_drive_place> fat_places{};
  place_pool<folder_place> folder_places{};
  blank_in_making blanks[drive_letters] = {};  // each drive's new image in making
};

}  // namespace flopgen
