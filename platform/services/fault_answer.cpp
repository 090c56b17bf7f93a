#include "platform/services/fault_answer.h"

#include "platform/drives/drives.h"
#include "platform/services/process_exit.h"
#include "platform/services/run_state.h"

namespace flopgen {

void fault_answer_abort(bool abort) { the_run().write_fault_ends_run = abort; }

bool fault_answer_aborts() { return the_run().write_fault_ends_run; }

int after_drives(int result) {
  // Taking Abort, the first fault ends the run: one that was marked
  // earlier would have ended it then.
  if (result < 0 && fault_answer_aborts() && drives_write_faulted(the_run().drives)) dos_exit(1);
  return result;
}

}  // namespace flopgen
