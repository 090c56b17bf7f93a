// The handle table behind _sopen and friends.
#pragma once

namespace flopgen {

// Closes every file still open, as DOS does when a program ends.
void close_all_files();
// Those files closed and the table as at process start: the next file
// opened gets handle 5. Before the drives they are on are let go.
void handles_reset();

}  // namespace flopgen
