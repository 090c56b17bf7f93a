// DOS asks the operator at a diskette's trouble: Abort, Retry or Fail. The
// drives only say it and return it; the service that called them answers,
// once they have returned. At a terminal the operator is asked
// (fault_question.h); a run that cannot ask takes Abort at a write fault,
// as DOS does for a program without a handler of its own; a program that
// reports on its own (the label command, a test) takes Fail: the call
// fails, and the fault stays for drives_close to return.
#pragma once

namespace flopgen {

// Abort from now on, or Fail (as a new run has it).
void fault_answer_abort(bool abort);
bool fault_answer_aborts();

// After a call into the drives that gave result: when it failed (below
// 0) at a medium's write fault and the run takes Abort, the run ends here
// with status 1 (the drives said the line); else result.
int after_drives(int result);

// A call is about to be made: no trouble of the diskette met yet.
void fault_call_begins();
// The call failed (result below 0): whether to make it again, as the
// operator answered Retry to the diskette's trouble it met. Abort ends the
// run; Fail, or nothing to ask, lets it fail. Unasked, a call into the
// drives itself (into_drives) is answered as after_drives answers it.
bool fault_retried(int result, bool into_drives);

// A call into the drives, made again while the operator answers Retry.
template <class Call>
int drives_call(Call call) {
  for (;;) {
    fault_call_begins();
    int result = call();
    if (!fault_retried(result, true)) return result;
  }
}

// A service call that changes a diskette, made again while the operator
// answers Retry to its write protection; its own calls into the drives
// answer the rest.
template <class Call>
int changing_call(Call call) {
  for (;;) {
    fault_call_begins();
    int result = call();
    if (!fault_retried(result, false)) return result;
  }
}

}  // namespace flopgen
