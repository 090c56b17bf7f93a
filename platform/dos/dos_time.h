// DOS packed dates and times: 2-second steps, local time, 1980 to 2107.
#pragma once

#include "platform/dos/run_configuration.h"

namespace flopgen {

struct dos_stamp {
  unsigned date;
  unsigned time;
};

// Times outside what DOS can hold are clamped to its first or last stamp.
dos_stamp dos_stamp_from_seconds(long long seconds);
// The same for a moment read as UTC, whatever TZ says.
dos_stamp dos_stamp_from_utc_seconds(long long seconds);

// Where a moment falls against what DOS can hold, read as local time.
enum dos_stamp_range { dos_stamp_within, dos_stamp_before_1980, dos_stamp_after_2107 };
dos_stamp_range dos_stamp_range_of(long long seconds);
// "1975-03-02 12:00:00": the moment in local time, and a stamp as it reads.
void dos_local_time_text(long long seconds, char* text, int size);
void dos_stamp_text(dos_stamp stamp, char* text, int size);
// False for a moment DOS holds; else true with what becomes of it, in the
// words the drive and --check use: "is dated ..., before FAT's 1980: it is
// stored as 1980-01-01 00:00:00".
bool dos_stamp_clamp_text(long long seconds, char* text, int size);

// The moment a stamp stands for, read as local time.
long long dos_stamp_to_seconds(dos_stamp stamp);

// The reproducible-build time the run was configured with.
source_date source_date_epoch(const run_configuration& configuration, long long* seconds);

}  // namespace flopgen
