// The handle table behind _sopen and friends.
#pragma once

namespace flopgen {

// Closes every file still open, as DOS does when a program ends.
void close_all_files();

}  // namespace flopgen
