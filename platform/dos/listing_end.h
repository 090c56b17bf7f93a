// What a listing step means on folders and on FAT drives alike. It ends
// with the record marked done, so every later step ends at once, and the
// DOS error says why.
#pragma once

#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"

namespace flopgen {

constexpr int listing_phase_start = 0;
constexpr int listing_phase_done = 3;

inline unsigned end_of_listing(find_t* record) {
  record->reserved_phase = listing_phase_done;
  dos_fail(doserr_no_more_files, ENOENT);
  return doserr_no_more_files;
}

// Which entries a listing's attribute mask lets through: hidden, system
// and directory entries only when asked for. On a drive that holds a label,
// the label only when asked for, and nothing but the label when it alone is
// asked for; a drive without one (a folder) ignores the label bit.
inline bool listing_admits(unsigned mask, unsigned attributes, bool drive_holds_label) {
  if (drive_holds_label && (attributes & _A_VOLID) != 0) return (mask & _A_VOLID) != 0;
  if (drive_holds_label && mask == _A_VOLID) return false;
  return (attributes & (_A_HIDDEN | _A_SYSTEM | _A_SUBDIR) & ~mask) == 0;
}

// The code of the DOS error the last failing call set.
inline unsigned last_dos_code() {
  DOSERROR error;
  return static_cast<unsigned>(_dosexterr(&error));
}

}  // namespace flopgen
