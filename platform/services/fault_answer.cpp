#include "platform/services/fault_answer.h"

#include "platform/drives/drives.h"
#include "platform/services/fault_question.h"
#include "platform/services/keyboard.h"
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

void fault_call_begins() { drives_forget_fault(the_run().drives); }

namespace {

// Asked until the drive is ready again, or the operator lets the call fail.
bool asked(drive_fault fault) {
  for (;;) {
    int answer = ask_about_fault(fault);
    if (answer == fault_reply_abort) dos_exit(1);
    if (answer == fault_reply_fail) {
      // A diskette that did not take a write-out is incomplete whatever the
      // program does next: going on would let it say the disk is done. So
      // Fail ends the run there, as a run that cannot ask ends it.
      if (fault.kind == drive_fault_write) dos_exit(1);
      // Otherwise the call fails, and what the program does follows.
      return false;
    }
    if (drives_retry(the_run().drives, fault) == 0) return true;
    // Still not ready, or another trouble now: asked again, as it is now.
    drive_fault now = drives_take_fault(the_run().drives);
    if (now.kind != drive_fault_none) fault = now;
  }
}

}  // namespace

bool fault_retried(int result, bool into_drives) {
  if (result >= 0) return false;
  drive_fault fault = drives_take_fault(the_run().drives);
  if (fault.kind != drive_fault_none && keyboard_at_terminal()) return asked(fault);
  if (into_drives) after_drives(result);
  return false;
}

}  // namespace flopgen
