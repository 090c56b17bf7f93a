/*
 * Ends the process with a status or by SIGINT, the terminal restored before either.
 */
#include "platform/process_exit.h"

#include <csignal>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/terminal.h"

namespace flopgen {

void dos_exit(int status) {
  _flushall();
  terminal_restore();
  std::exit(status);
}

void dos_interrupt() {
  terminal_restore();
  std::signal(SIGINT, SIG_DFL);
  std::raise(SIGINT);
  // 128 + SIGINT's 2, should raise return.
  std::_Exit(130);
}

}  // namespace flopgen
