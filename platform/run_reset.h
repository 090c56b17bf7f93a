// A run started again in the same process (a test's, or the fuzzer's next
// input) must find the platform as a fresh process has it.
#pragma once

namespace flopgen {

// What the last run left open is closed (its files, then its drives), the
// run's state is built anew (run_state.h), and what the other layers keep
// is as at process start. What the
// process holds for its life stays: the host call table, the terminal as
// found, the handlers of its ways out. program_start calls it first.
void program_reset();

}  // namespace flopgen
