#include "platform/program_start.h"

#include <string>

#include "platform/console/console_output.h"
#include "platform/services/keyboard.h"
#include "platform/dos/run_configuration.h"
#include "platform/dos/notices.h"
#include "platform/drives/drive_settings.h"
#include "platform/drives/layout_guard.h"
#include "platform/host/process_ending.h"
#include "platform/run_reset.h"
#include "platform/services/fault_answer.h"
#include "platform/services/process_exit.h"

namespace flopgen {

void program_start(bool utf8_console, const char* host_program_path) {
  program_reset();
  process_ending_start();
  console_output_start(utf8_console);
  layout_guard_serve(host_program_path);
  keyboard_start(utf8_console);
  // A run cannot ask the operator at a write fault: it aborts.
  fault_answer_abort(true);
  notices_connect(console_say_notice);
  // A value that cannot be used ends the run before it asks anything: a
  // build that asks for a fixed time must not get the clock's instead.
  run_configuration_use(run_configuration_from_environment());
  std::string drive_trouble = drive_settings_trouble();
  const char* trouble = run_configuration_trouble(the_run_configuration());
  if (trouble == nullptr && !drive_trouble.empty()) trouble = drive_trouble.c_str();
  if (trouble != nullptr) {
    platform_notice("%s", trouble);
    dos_exit(1);
  }
}

}  // namespace flopgen
