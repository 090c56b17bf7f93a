#include "platform/services/fault_answer.h"

#include "platform/drives/drives.h"
#include "platform/services/process_exit.h"

namespace flopgen {

namespace {

bool aborts = false;

}  // namespace

void fault_answer_abort(bool abort) { aborts = abort; }

bool fault_answer_aborts() { return aborts; }

int after_drives(int result) {
  // Taking Abort, the first fault ends the run: one that was marked
  // earlier would have ended it then.
  if (result < 0 && aborts && drives_write_faulted()) dos_exit(1);
  return result;
}

}  // namespace flopgen
