#include "platform/run_reset.h"

#include "platform/console/console_output.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/notices.h"
#include "platform/drives/drives.h"
#include "platform/fat/fat_services.h"
#include "platform/services/command_search.h"
#include "platform/services/fault_answer.h"
#include "platform/services/file_handles.h"
#include "platform/services/keyboard.h"

namespace flopgen {

void program_reset() {
  // Closing may write out and say why it failed, on the console as the
  // last run left it; files before the drives they are on.
  handles_reset();
  drives_close();
  dos_errors_reset();
  notices_reset();
  fault_answer_abort(false);
  console_reset();
  command_search_reset();
  keyboard_reset();
}

}  // namespace flopgen
