/*
 * Packs a host time into the DOS date and time words.
 */
#include "platform/dos_time.h"

#include "platform/host_calls.h"

namespace flopgen {

dos_stamp dos_stamp_from_seconds(long long seconds) {
  host_local_time t;
  host_to_local_time(seconds, &t);
  // The date has seven bits for the year, counted from 1980, so times outside 1980 to 2107 are
  // clamped first.
  if (t.year < 1980) t = {1980, 1, 1, 0, 0, 0};
  if (t.year > 2107) t = {2107, 12, 31, 23, 59, 58};
  dos_stamp stamp;
  stamp.date = static_cast<unsigned>((t.year - 1980) << 9 | t.month << 5 | t.day);
  // Five bits hold the seconds in steps of two: 59 is stored as 29.
  stamp.time = static_cast<unsigned>(t.hour << 11 | t.minute << 5 | t.second / 2);
  return stamp;
}

}  // namespace flopgen
