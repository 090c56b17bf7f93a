#include "platform/dos/dos_time.h"

#include "platform/host/host_calls.h"

namespace flopgen {

dos_stamp dos_stamp_from_seconds(long long seconds) {
  host_local_time t;
  host_to_local_time(seconds, &t);
  if (t.year < 1980) t = {1980, 1, 1, 0, 0, 0};
  if (t.year > 2107) t = {2107, 12, 31, 23, 59, 58};
  dos_stamp stamp;
  stamp.date = static_cast<unsigned>((t.year - 1980) << 9 | t.month << 5 | t.day);
  stamp.time = static_cast<unsigned>(t.hour << 11 | t.minute << 5 | t.second / 2);
  return stamp;
}

long long dos_stamp_to_seconds(dos_stamp stamp) {
  host_local_time t;
  t.year = 1980 + static_cast<int>(stamp.date >> 9);
  t.month = static_cast<int>((stamp.date >> 5) & 0x0F);
  t.day = static_cast<int>(stamp.date & 0x1F);
  t.hour = static_cast<int>(stamp.time >> 11);
  t.minute = static_cast<int>((stamp.time >> 5) & 0x3F);
  t.second = static_cast<int>(stamp.time & 0x1F) * 2;
  // A damaged stamp (month 0, day 0) still names some moment.
  if (t.month == 0) t.month = 1;
  if (t.day == 0) t.day = 1;
  return host_from_local_time(t);
}

}  // namespace flopgen
