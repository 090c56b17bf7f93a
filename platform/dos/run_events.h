// What the run is doing, raised by the layer that sees it (the console,
// the keyboard, the listings, the command runner, the exit) and met by
// whatever start-up connects: the lower layers never call the drives.
#pragma once

namespace flopgen {

enum run_event : int {
  run_event_output,        // the program is about to show more on standard output
  run_event_error_output,  // ... on standard error: it reports a failure
  run_event_listing_end,   // a listing of a host folder ended: the program saw all its files
  run_event_key_wait,      // the program waits for a key (the operator may swap the diskette)
  run_event_child_start,   // a command is about to start
  run_event_child_end,     // the command ended
  run_event_exit,          // the process ends
};

// 0, or -1 when the event's work failed (at exit: a medium did not take
// what was written).
using run_event_handler = int (*)(run_event event);

// One handler for the process; null disconnects.
void connect_run_events(run_event_handler handler);
// 0 when nothing is connected.
int raise_run_event(run_event event);

// What a command about to start finds in its environment beside the
// program's own ("NAME=value", the list ending with a null pointer), set by
// whatever meets run_event_child_start, and cleared at its end (null); an
// empty list when nothing was set.
void set_child_settings(const char* const* settings);
const char* const* child_settings();

}  // namespace flopgen
