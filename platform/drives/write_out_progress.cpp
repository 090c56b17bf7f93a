#include "platform/drives/write_out_progress.h"

#include "platform/console/console_output.h"
#include "platform/dos/dos.h"
#include "platform/drives/drive_set.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// A second of writing is worth telling; more than ten redraws a second
// would only cost the terminal.
constexpr long long shown_after_ns = 1000000000LL;
constexpr long long redrawn_after_ns = 100000000LL;

void draw(write_out_watch& watch) {
  char text[96];
  long long pending = watch.pending > watch.written ? watch.pending : watch.written;
  _snprintf(text, sizeof text, "[drive %c: writing, %lld of %lld KiB]", 'A' + watch.drive, watch.written / 1024,
            pending / 1024);
  console_progress(text);
  watch.shown = true;
}

}  // namespace

void write_out_progress_begin(drive_set& drives, int drive, long long pending) {
  drives.progress = {true, drive, host_now_nanoseconds(), 0, 0, pending, false};
}

void write_out_progress_written(void* drives, std::uint32_t bytes) {
  write_out_watch& watch = static_cast<drive_set*>(drives)->progress;
  if (!watch.running) return;
  watch.written += bytes;
  long long now = host_now_nanoseconds();
  if (now - watch.started_ns < shown_after_ns || now - watch.drawn_ns < redrawn_after_ns) return;
  watch.drawn_ns = now;
  draw(watch);
}

void write_out_progress_end(drive_set& drives) {
  if (drives.progress.shown) console_progress_end();
  drives.progress = {};
}

}  // namespace flopgen
