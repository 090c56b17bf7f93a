#include "platform/program_start.h"

#include <string>

#include "platform/console/console_output.h"
#include "platform/console/notices.h"
#include "platform/dos/run_configuration.h"
#include "platform/drives/drives.h"
#include "platform/host/process_ending.h"
#include "platform/run_reset.h"
#include "platform/services/fault_answer.h"
#include "platform/services/keyboard.h"
#include "platform/services/process_exit.h"
#include "platform/services/run_state.h"

namespace flopgen {

void program_start(bool utf8_console, const char* host_program_path) {
  program_reset();
  process_ending_start();
  console_output_start(utf8_console);
  // A value that cannot be used ends the run before it asks anything: a
  // build that asks for a fixed time must not get the clock's instead.
  run_state& run = run_state_begin(run_configuration_from_environment());
  layout_guard_serve(run.drives, host_program_path);
  keyboard_start(utf8_console);
  // A run cannot ask the operator at a write fault: it aborts.
  fault_answer_abort(true);
  std::string drive_trouble = drive_settings_trouble(run.configuration);
  const char* trouble = run_configuration_trouble(run.configuration);
  if (trouble == nullptr && !drive_trouble.empty()) trouble = drive_trouble.c_str();
  if (trouble != nullptr) {
    platform_notice(run.notices, "%s", trouble);
    dos_exit(1);
  }
}

}  // namespace flopgen
