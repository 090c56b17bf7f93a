#include "platform/services/process_exit.h"

#include <csignal>
#include <cstdlib>

#include "platform/console/console_output.h"
#include "platform/dos/dos.h"
#include "platform/dos/run_events.h"
#include "platform/services/file_handles.h"
#include "platform/host/terminal.h"

namespace flopgen {

void dos_exit(int status) {
  _flushall();
  // As DOS closes a program's files when it ends.
  close_all_files();
  // A medium that did not take what was written leaves the run unfinished.
  if (raise_run_event(run_event_exit) != 0 && status == 0) status = 1;
  console_end_open_line();
  terminal_restore();
  std::exit(status);
}

void dos_interrupt() {
  terminal_restore();
  std::signal(SIGINT, SIG_DFL);
  std::raise(SIGINT);
  std::_Exit(130);
}

}  // namespace flopgen
