// How a listing ends, on folders and on FAT drives alike: the record is
// marked done, so every later step ends at once, and the DOS error says why.
#pragma once

#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"

namespace flopgen {

constexpr int listing_phase_done = 3;

inline unsigned end_of_listing(find_t* record) {
  record->reserved_phase = listing_phase_done;
  dos_fail(doserr_no_more_files, ENOENT);
  return doserr_no_more_files;
}

// The code of the DOS error the last failing call set.
inline unsigned last_dos_code() {
  DOSERROR error;
  return static_cast<unsigned>(_dosexterr(&error));
}

}  // namespace flopgen
