#include "platform/drives/write_out_progress.h"

#include <cstring>

#include "platform/console/console_output.h"
#include "platform/dos/dos.h"
#include "platform/drives/drive_set.h"
#include "platform/fat/fat_services.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// A second of work is worth telling; more than ten redraws a second
// would only cost the terminal; a rate from less than a few seconds of
// a drive that seeks says little of the rest.
constexpr long long shown_after_ns = 1000000000LL;
constexpr long long redrawn_after_ns = 100000000LL;
constexpr long long rate_after_ns = 3000000000LL;

// The drive whose medium is a device, or -1: the program writes one
// diskette at a time, so the driver's reads, which name no drive, are its.
int device_drive(drive_set& drives) {
  for (int drive = 0; drive < drive_letters; ++drive) {
    fat_volume* volume = drive_at(drives, drive).volume;
    if (volume != nullptr && fat_medium_of(volume).is_device) return drive;
  }
  return -1;
}

// "1,368": a diskette's KiB read at a glance.
void grouped(long long value, char* out, std::size_t size) {
  char digits[32];
  _snprintf(digits, sizeof digits, "%lld", value);
  std::size_t length = std::strlen(digits), at = 0;
  for (std::size_t i = 0; i < length && at + 2 < size; ++i) {
    if (i > 0 && (length - i) % 3 == 0) out[at++] = ',';
    out[at++] = digits[i];
  }
  out[at] = '\0';
}

// The cycle's whole: the files, the FAT copies and the root, each read
// back too where writes are; never below what was done.
long long cycle_total(drive_set& drives, const write_out_watch& watch) {
  fat_volume* volume = drive_at(drives, watch.drive).volume;
  long long total = watch.listed_bytes;
  if (volume != nullptr) {
    fat_medium_facts medium = fat_medium_of(volume);
    total += medium.system_bytes;
    if (medium.verify) total *= 2;
  }
  return total > watch.counted ? total : watch.counted;
}

void copying_text(drive_set& drives, const write_out_watch& watch, long long now, char* text, std::size_t size) {
  long long total = cycle_total(drives, watch);
  char done[32], whole[32], left[32] = "";
  grouped(watch.counted / 1024, done, sizeof done);
  grouped((total + 1023) / 1024, whole, sizeof whole);
  long long elapsed = now - watch.counting_ns;
  if (elapsed >= rate_after_ns && watch.counted > 0) {
    double seconds = static_cast<double>(total - watch.counted) * static_cast<double>(elapsed) /
                     static_cast<double>(watch.counted) / 1e9;
    long long rest = static_cast<long long>(seconds + 0.5);
    _snprintf(left, sizeof left, ", %lld:%02lld left", rest / 60, rest % 60);
  }
  _snprintf(text, size, "[drive %c: %lld %%, %s of %s KiB%s]", 'A' + watch.drive, watch.counted * 100 / total, done,
            whole, left);
}

const char* activity_words(progress_activity activity) {
  switch (activity) {
    case progress_activity::reading_directories:
      return "reading the old directories";
    case progress_activity::wiping:
      return "wiping";
    case progress_activity::label:
      return "LABEL";
    default:
      return "";
  }
}

// The copy's line counts from the copy's start, so once it showed it
// comes back at each write-out; the others from their own start.
void draw_if_due(drive_set& drives) {
  write_out_watch& watch = drives.progress;
  if (watch.activity == progress_activity::none || watch.drive < 0) return;
  long long now = host_now_nanoseconds();
  long long since = watch.activity == progress_activity::copying ? watch.counting_ns : watch.started_ns;
  if (now - since < shown_after_ns || (watch.shown && now - watch.drawn_ns < redrawn_after_ns)) return;
  char text[128];
  if (watch.activity == progress_activity::copying) {
    copying_text(drives, watch, now, text, sizeof text);
  } else {
    _snprintf(text, sizeof text, "[drive %c: %s]", 'A' + watch.drive, activity_words(watch.activity));
  }
  watch.drawn_ns = now;
  console_progress(text);
  watch.shown = true;
}

bool begin(drive_set& drives, int drive, progress_activity activity) {
  write_out_watch& watch = drives.progress;
  if (watch.activity != progress_activity::none) return false;
  watch.activity = activity;
  watch.drive = drive;
  watch.started_ns = host_now_nanoseconds();
  return true;
}

}  // namespace

bool write_out_progress_begin(drive_set& drives, int drive) {
  return begin(drives, drive, drives.progress.listed ? progress_activity::copying : progress_activity::wiping);
}

bool write_out_progress_command(drive_set& drives, int drive) { return begin(drives, drive, progress_activity::label); }

void write_out_progress_end(drive_set& drives, bool began) {
  write_out_watch& watch = drives.progress;
  if (!began) return;
  if (watch.shown) console_progress_end();
  watch.activity = progress_activity::none;
  watch.drive = -1;
  watch.shown = false;
}

void write_out_progress_tick(drive_set& drives) { draw_if_due(drives); }

void write_out_progress_written(void* context, fat_transfer what, std::uint32_t bytes) {
  drive_set& drives = *static_cast<drive_set*>(context);
  write_out_watch& watch = drives.progress;
  switch (what) {
    case fat_transfer::directories_read:
      if (watch.activity == progress_activity::none) begin(drives, device_drive(drives), progress_activity::reading_directories);
      break;
    case fat_transfer::directories_done:
      write_out_progress_end(drives, watch.activity == progress_activity::reading_directories);
      return;
    case fat_transfer::written:
    case fat_transfer::read_back:
      if (watch.listed) watch.counted += bytes;
      break;
  }
  draw_if_due(drives);
}

void write_out_progress_listed(drive_set& drives, const std::vector<long long>& sizes) {
  write_out_watch& watch = drives.progress;
  int drive = device_drive(drives);
  if (drive < 0) return;
  long long cluster = fat_medium_of(drive_at(drives, drive).volume).cluster_bytes;
  if (cluster <= 0) cluster = 512;
  if (!watch.listed) {
    watch.listed = true;
    watch.counted = 0;
    watch.counting_ns = host_now_nanoseconds();
  }
  for (long long size : sizes) watch.listed_bytes += (size + cluster - 1) / cluster * cluster;
}

void write_out_progress_new_cycle(drive_set& drives) {
  write_out_progress_end(drives, drives.progress.activity != progress_activity::none);
  drives.progress = {};
  drives.progress.drive = -1;
}

bool write_out_progress_wanted(drive_set& drives) { return console_takes_progress() && device_drive(drives) >= 0; }

}  // namespace flopgen
