// The room a diskette offers the files of one disk once the run has wiped
// it, and what a drive's medium is, found by reading it alone: nothing is
// made, formatted, locked or written.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

namespace flopgen {

struct medium_room {
  std::uint32_t clusters;       // all of them: the wipe frees every one
  std::uint32_t cluster_bytes;
  std::uint32_t root_entries;
};

// A blank formatted high-density diskette, which the run asks the operator for.
medium_room diskette_room();
// The largest diskette, 2.88 MB: a file that does not fit it fits none.
medium_room largest_diskette_room();

enum medium_kind {
  medium_volume,     // holds a FAT12 or FAT16 volume, written as it is
  medium_to_make,    // missing: the run makes a blank 1.44 MB diskette there
  medium_empty,      // an empty file: the run formats it as a blank 1.44 MB diskette
  medium_nothing,    // holds nothing: the run formats it at its size
  medium_folder,     // a folder: a directory drive
  medium_unusable,   // the run could not use it; why says it
};

struct medium_look {
  int kind;
  medium_room room;  // the 1.44 MB diskette's where the medium has none of its own
  long long bytes;   // the medium's size
  int fat_bits;      // 12 or 16, for a volume
  char why[max_path_length + 160];  // for medium_unusable
};

// What the medium at the host path is, read and never written.
medium_look look_at_medium_without_writing(const char* path);

}  // namespace flopgen
