// What one run holds, in one object: what it was configured with, what
// the platform said, the drives, and the answer it takes at a write
// fault. Start-up builds it; a run started again builds it anew, so
// nothing of one run is carried into the next. The services reach it by
// the_run() and hand the drives theirs.
#pragma once

#include "platform/console/notices.h"
#include "platform/dos/run_configuration.h"
#include "platform/drives/drive_set.h"

namespace flopgen {

struct run_state {
  run_configuration configuration;
  notice_book notices;
  drive_set drives;
  // DOS's Abort at a write fault ends the run; Fail (false) fails the call.
  bool write_fault_ends_run = false;

  explicit run_state(const run_configuration& configured);
  // The drives hold pointers into it.
  run_state(const run_state&) = delete;
  run_state& operator=(const run_state&) = delete;
};

// The run under way: built from the environment on first use when no run
// was begun.
// The run this process holds, or null before any was built.
run_state* the_run_if_any();
run_state& the_run();
// A new run with configuration; the last one's state is gone (what it left
// open is closed first, by program_reset).
run_state& run_state_begin(const run_configuration& configuration);

}  // namespace flopgen
