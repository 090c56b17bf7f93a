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

// The moment a stamp stands for, read as local time.
long long dos_stamp_to_seconds(dos_stamp stamp);

// The reproducible-build time the run was configured with.
source_date source_date_epoch(long long* seconds);

}  // namespace flopgen
