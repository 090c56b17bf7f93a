#include "platform/services/process_exit.h"

#include <cstring>

#include "platform/console/notices.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/services/file_handles.h"
#include "platform/services/run_state.h"
#include "platform/console/console_output.h"
#include "platform/host/host_calls.h"
#include "platform/host/process_ending.h"
#include "platform/host/terminal.h"

namespace flopgen {

void dos_exit(int status) {
  _flushall();
  // As DOS closes a program's files when it ends.
  close_all_files();
  // A medium that did not take what was written leaves the run unfinished.
  if (drives_close(the_run().drives) != 0 && status == 0) status = 1;
  bool on_error_stream = false;
  int lost = console_output_lost(&on_error_stream);
  if (lost != 0 && !on_error_stream) {
    platform_notice(the_run().notices, "standard output could not be written (%s)", std::strerror(lost));
  }
  if (lost != 0 && status == 0) status = 1;
  console_end_open_line();
  terminal_restore();
  host_exit(status);
}

void dos_abort_run(const char* message) {
  console_last_words(message);
  console_end_open_line();
  terminal_restore();
  process_ending_run_undos();
  host_exit_at_once(1);
}

void dos_interrupt() {
  terminal_restore();
  process_ending_run_undos();
  host_end_as_interrupted();
}

}  // namespace flopgen
