/*
 * Tells an operator whose run wrote nothing that DISKS is missing beside the program. The DOS form
 * of the program path serves for the test, the host form for the folder and link command in the
 * notice.
 */
#include "platform/check/missing_layout.h"

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/notices.h"
#include "platform/host/host_conventions.h"

namespace flopgen {

void host_folder_of(const char* host_program_path, char* folder, int size) {
  const char* slash = std::strrchr(host_program_path, host_path_separator);
  if (slash == nullptr) {
    _snprintf(folder, static_cast<std::size_t>(size), ".");
  } else if (slash == host_program_path) {
    // The slash is kept here: for "/flopgen" the general branch would copy zero characters and
    // give an empty folder.
    _snprintf(folder, static_cast<std::size_t>(size), "/");
  } else if (_snprintf(folder, static_cast<std::size_t>(size), "%.*s", static_cast<int>(slash - host_program_path),
                       host_program_path) < 0) {
    folder[0] = '\0';
  }
}

bool layout_beside(const char* dos_program_path) {
  errno_keeper keep;
  char disks[max_path_length + 1];
  const char* cut = std::strrchr(dos_program_path, dos_path_separator);
  int folder = cut != nullptr ? static_cast<int>(cut - dos_program_path) : 0;
  // The cut drops the last separator and the format puts one back, so C:\FLOPGEN.EXE gives
  // C:\DISKS. A path too long for the buffer counts as no layout.
  if (_snprintf(disks, sizeof disks, "%.*s%cDISKS", folder, dos_program_path, dos_path_separator) < 0) return false;
  // Mode 0 asks only whether the name exists.
  return _access(disks, 0) == 0;
}

void tell_if_no_layout(const char* host_program_path, const char* dos_program_path, const char* drive_argument) {
  if (layout_beside(dos_program_path)) return;
  char folder[max_path_length + 1];
  host_folder_of(host_program_path, folder, sizeof folder);
  platform_notice("no DISKS folder in %s, beside the program, so there was nothing to write; to write a layout, "
                  "link the program into the folder that holds its DISKS folder and start the link there: "
                  "ln -s %s FOLDER/flopgen && FOLDER/flopgen %s",
                  folder, host_program_path, drive_argument);
}

}  // namespace flopgen
