// DOS packed dates and times: 2-second steps, local time, 1980 to 2107.
#pragma once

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

// SOURCE_DATE_EPOCH, the reproducible-build time: seconds since 1970 in
// decimal digits. Unset or empty is no time; anything else is malformed.
enum source_date { source_date_unset, source_date_set, source_date_malformed };
source_date source_date_epoch(long long* seconds);
// The line that says why a malformed value is refused.
constexpr const char* source_date_malformed_text =
    "SOURCE_DATE_EPOCH must be a whole number of seconds since 1970 (decimal digits only)";

}  // namespace flopgen
