// How far a long write-out to a device has come, for an operator watching
// a real drive: one transient line on the console, kept up to date.
#pragma once

#include <cstdint>

namespace flopgen {

struct drive_set;

// The write-out under way, as the run watches it.
struct write_out_watch {
  bool running;
  int drive;
  long long started_ns;
  long long drawn_ns;
  long long written;
  long long pending;
  bool shown;
};

// A write-out of about pending bytes to the device in drive starts.
void write_out_progress_begin(drive_set& drives, int drive, long long pending);
// The FAT driver's watcher, its context the run's drive_set: bytes more
// have reached the medium.
void write_out_progress_written(void* drives, std::uint32_t bytes);
// The write-out ended; a line it showed is erased.
void write_out_progress_end(drive_set& drives);

}  // namespace flopgen
