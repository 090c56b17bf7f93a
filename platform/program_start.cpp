#include "platform/program_start.h"

#include "platform/console/console_output.h"
#include "platform/console/keyboard.h"
#include "platform/dos/dos_time.h"
#include "platform/dos/platform_notice.h"
#include "platform/drives/drives.h"
#include "platform/drives/layout_guard.h"
#include "platform/host/process_ending.h"
#include "platform/run_reset.h"
#include "platform/services/process_exit.h"

namespace flopgen {

namespace {

// DOS's answer to a write fault in a run that cannot ask: abort.
[[noreturn]] void end_run_at_write_fault() { dos_exit(1); }

}  // namespace

void program_start(bool utf8_console, const char* host_program_path) {
  program_reset();
  process_ending_start();
  console_output_start(utf8_console);
  layout_guard_serve(host_program_path);
  keyboard_start(utf8_console);
  drives_end_run_at_write_fault(end_run_at_write_fault);
  connect_run_events(drives_meet_run_event);
  // A build that asks for a fixed time must not get the clock's instead.
  long long epoch = 0;
  if (source_date_epoch(&epoch) == source_date_malformed) {
    platform_notice("%s", source_date_malformed_text);
    dos_exit(1);
  }
}

}  // namespace flopgen
