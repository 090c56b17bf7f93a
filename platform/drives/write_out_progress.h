// How far a device's diskette has come, for an operator watching a real
// drive: one transient line on the console, kept up to date while the
// drive works, erased before anything else is shown.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/fat/fat_news.h"

namespace flopgen {

struct drive_set;

// What the line may say is under way.
enum class progress_activity { none, reading_directories, wiping, label, copying };

// The diskette's cycle since the last key wait, and what is under way.
struct write_out_watch {
  // Set once the disk directory's files were listed from the host: their
  // bytes in whole clusters, and what reached or came back from the
  // medium since then.
  bool listed;
  long long listed_bytes;
  long long counted;
  long long counting_ns;

  progress_activity activity;
  int drive;
  long long started_ns;
  long long drawn_ns;
  bool shown;
};

// What begins: a write-out to the device in drive, or the command handed
// it (LABEL). True when it began an activity of its own, which the
// matching end then ends; false inside one already under way.
bool write_out_progress_begin(drive_set& drives, int drive);
bool write_out_progress_command(drive_set& drives, int drive);
// The activity begun ends; a line it showed is erased.
void write_out_progress_end(drive_set& drives, bool began);
// Drawn now, if what is under way has lasted long enough to tell.
void write_out_progress_tick(drive_set& drives);
// The FAT driver's watcher, its context the run's drive_set.
void write_out_progress_written(void* drives, fat_transfer what, std::uint32_t bytes);
// The files a listing from the host found, each of the sizes given: what
// the device's copy will write grows by them.
void write_out_progress_listed(drive_set& drives, const std::vector<long long>& sizes);
// A key wait: the next diskette's cycle starts from nothing.
void write_out_progress_new_cycle(drive_set& drives);
// Whether the line could be shown: a device held and a terminal to show it.
bool write_out_progress_wanted(drive_set& drives);

}  // namespace flopgen
