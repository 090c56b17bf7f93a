// The room a diskette offers the files of one disk once the run has wiped
// it, and what a drive's medium is, as the run will find it (the drives'
// own probe): nothing is made, formatted, locked or opened for writing.
#pragma once

#include "platform/drives/drives.h"

namespace flopgen {

// A blank formatted high-density diskette, which the run asks the operator for.
medium_room diskette_room();
// The largest diskette, 2.88 MB: a file that does not fit it fits none.
medium_room largest_diskette_room();

// What the medium at the host path is, read and never written.
medium_probe look_at_medium_without_writing(const char* path);

}  // namespace flopgen
