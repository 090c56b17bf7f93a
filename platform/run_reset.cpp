#include "platform/run_reset.h"

#include "platform/console/console_output.h"
#include "platform/dos/dos_errors.h"
#include "platform/drives/drives.h"
#include "platform/services/command_search.h"
#include "platform/services/file_handles.h"
#include "platform/services/keyboard.h"
#include "platform/services/run_state.h"

namespace flopgen {

void program_reset() {
  // Closing may write out and say why it failed, on the console as the
  // last run left it; files before the drives they are on.
  handles_reset();
  // Everything else the run held goes with it: the next is built anew,
  // configured as the last was until start-up reads the environment. At
  // process start there is none, and start-up builds the first.
  if (run_state* last = the_run_if_any()) {
    drives_close(last->drives);
    run_state_begin(last->configuration);
  }
  dos_errors_reset();
  console_reset();
  command_search_reset();
  keyboard_reset();
}

}  // namespace flopgen
