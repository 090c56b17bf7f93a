// How far a long write-out to a device has come, for an operator watching
// a real drive: one transient line on the console, kept up to date.
#pragma once

#include <cstdint>

namespace flopgen {

// A write-out of about pending bytes to the device in drive starts.
void write_out_progress_begin(int drive, long long pending);
// The FAT driver's watcher: bytes more have reached the medium.
void write_out_progress_written(void* context, std::uint32_t bytes);
// The write-out ended; a line it showed is erased.
void write_out_progress_end();

}  // namespace flopgen
