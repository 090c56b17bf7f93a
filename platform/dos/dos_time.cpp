/*
 * Converts between seconds since 1970 and packed DOS stamps, and puts both into words for
 * messages. Each conversion goes through a broken-down host_local_time: the local-time functions
 * get it from the host, the UTC one works it out by arithmetic, and packed() alone builds a stamp
 * from it. Nothing is kept between calls.
 */
#include "platform/dos/dos_time.h"

#include <climits>
#include <cstdio>

#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

constexpr long long seconds_per_day = 86400;
constexpr long long first_dos_second = 315532800;  // 1980-01-01 00:00:00 UTC
constexpr long long last_dos_second = 4354819199;  // 2107-12-31 23:59:59 UTC

// The year is clamped before packing because the date keeps it as 7 bits counted from 1980: 1979
// would give -1 and 2108 would give 128, both outside the field.
dos_stamp packed(host_local_time t) {
  if (t.year < 1980) t = {1980, 1, 1, 0, 0, 0};
  if (t.year > 2107) t = {2107, 12, 31, 23, 59, 58};
  dos_stamp stamp;
  // Year from bit 9, month from bit 5, day from bit 0: 2024-02-29 is 44 << 9 | 2 << 5 | 29, or
  // 0x585D.
  stamp.date = static_cast<unsigned>((t.year - 1980) << 9 | t.month << 5 | t.day);
  // Halving drops an odd second: 23:59:59 packs 29 and reads back as 23:59:58.
  stamp.time = static_cast<unsigned>(t.hour << 11 | t.minute << 5 | t.second / 2);
  return stamp;
}

// The proleptic Gregorian date of a day counted from 1970-01-01 (not
// before it), counting in 400-year eras that start on 1 March, so the leap
// day ends a year.
void date_of_day(long long day, host_local_time* t) {
  // Day 0 runs through as era 4, of_era 135080, year_of_era 369, of_year 306 and month_from_march
  // 10, which is 1 January 1970.
  long long shifted = day + 719468;  // days from 0000-03-01
  long long era = shifted / 146097;
  long long of_era = shifted - era * 146097;
  long long year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  long long of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  long long month_from_march = (5 * of_year + 2) / 153;
  t->day = static_cast<int>(of_year - (153 * month_from_march + 2) / 5 + 1);
  t->month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  // January and February end the March-based year, so they belong to the next calendar year.
  t->year = static_cast<int>(year_of_era + era * 400 + (t->month <= 2 ? 1 : 0));
}

}  // namespace

dos_stamp dos_stamp_from_seconds(long long seconds) {
  host_local_time t;
  host_to_local_time(seconds, &t);
  return packed(t);
}

// The local year decides, so the answer depends on the time zone: 315532800 is 1980 in UTC but
// still 1979 west of it.
dos_stamp_range dos_stamp_range_of(long long seconds) {
  host_local_time t;
  host_to_local_time(seconds, &t);
  if (t.year < 1980) return dos_stamp_before_1980;
  if (t.year > 2107) return dos_stamp_after_2107;
  return dos_stamp_within;
}

namespace {

void time_text(const host_local_time& t, char* text, int size) {
  std::snprintf(text, static_cast<std::size_t>(size), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
}

}  // namespace

void dos_local_time_text(long long seconds, char* text, int size) {
  host_local_time t;
  host_to_local_time(seconds, &t);
  time_text(t, text, size);
}

// Shows the fields as they are stored, without the repair dos_stamp_to_seconds makes: a zero date
// reads 1980-00-00.
void dos_stamp_text(dos_stamp stamp, char* text, int size) {
  host_local_time t{1980 + static_cast<int>(stamp.date >> 9), static_cast<int>((stamp.date >> 5) & 0x0F),
                    static_cast<int>(stamp.date & 0x1F), static_cast<int>(stamp.time >> 11),
                    static_cast<int>((stamp.time >> 5) & 0x3F), static_cast<int>(stamp.time & 0x1F) * 2};
  time_text(t, text, size);
}

bool dos_stamp_clamp_text(long long seconds, char* text, int size) {
  dos_stamp_range range = dos_stamp_range_of(seconds);
  // text is left unwritten when the moment fits.
  if (range == dos_stamp_within) return false;
  char dated[32];
  char stored[32];
  dos_local_time_text(seconds, dated, sizeof dated);
  dos_stamp_text(dos_stamp_from_seconds(seconds), stored, sizeof stored);
  std::snprintf(text, static_cast<std::size_t>(size), "is dated %s, %s: it is stored as %s", dated,
                range == dos_stamp_before_1980 ? "before FAT's 1980" : "after FAT's 2107", stored);
  return true;
}

dos_stamp dos_stamp_from_utc_seconds(long long seconds) {
  // Clamping comes before the division, since date_of_day cannot take days before 1970 and a
  // negative remainder would give negative hours.
  if (seconds < first_dos_second) seconds = first_dos_second;
  if (seconds > last_dos_second) seconds = last_dos_second;
  host_local_time t;
  date_of_day(seconds / seconds_per_day, &t);
  long long of_day = seconds % seconds_per_day;
  t.hour = static_cast<int>(of_day / 3600);
  t.minute = static_cast<int>(of_day / 60 % 60);
  t.second = static_cast<int>(of_day % 60);
  return packed(t);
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
  // With both repairs a date of 0 means 1980-01-01.
  if (t.day == 0) t.day = 1;
  return host_from_local_time(t);
}

// *seconds is written only for source_date_set; otherwise the caller's value stays.
source_date source_date_epoch(const run_configuration& configuration, long long* seconds) {
  if (configuration.source_date_state == source_date_set) *seconds = configuration.source_date_seconds;
  return configuration.source_date_state;
}

}  // namespace flopgen
