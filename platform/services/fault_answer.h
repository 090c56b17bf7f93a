// DOS asks the operator at a write fault: Abort, Retry or Fail. The drives
// only say it and return it; the service that called them answers, once
// they have returned. A run that cannot ask takes Abort, as DOS does for
// a program without a handler of its own; a program that reports on its
// own (the label command, a test) takes Fail: the call fails, and the
// fault stays for drives_close to return.
#pragma once

namespace flopgen {

// Abort from now on, or Fail (as a new run has it).
void fault_answer_abort(bool abort);
bool fault_answer_aborts();

// After a call into the drives that gave result: when it failed (below
// 0) at a medium's write fault and the run takes Abort, the run ends here
// with status 1 (the drives said the line); else result.
int after_drives(int result);

}  // namespace flopgen
