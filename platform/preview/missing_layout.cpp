/*
 * Explains a run that had nothing to write, with one of two notices chosen by the same test,
 * layout_beside: tell_if_no_layout goes on only when it is false, tell_no_disk_directories only
 * when it is true. While the disk stays unchanged, one program path therefore gets at most one of
 * them. The test takes the DOS form of the path, while the first notice prints the host form.
 */
#include "platform/preview/missing_layout.h"

#include <cstring>

#include "platform/preview/layout_file.h"
#include "platform/console/notices.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/host/host_conventions.h"
#include "platform/services/run_state.h"

namespace flopgen {

// Cuts at the last separator: /opt/flopgen gives /opt, while /flopgen keeps its slash, since
// cutting there would leave nothing.
void host_folder_of(const char* host_program_path, char* folder, int size) {
  const char* slash = std::strrchr(host_program_path, host_path_separator);
  if (slash == nullptr) {
    _snprintf(folder, static_cast<std::size_t>(size), ".");
  } else if (slash == host_program_path) {
    _snprintf(folder, static_cast<std::size_t>(size), "/");
  } else if (_snprintf(folder, static_cast<std::size_t>(size), "%.*s", static_cast<int>(slash - host_program_path),
                       host_program_path) < 0) {
    // A folder too long for the buffer becomes empty, not a cut path that could name another
    // folder.
    folder[0] = '\0';
  }
}

bool layout_beside(const char* dos_program_path) {
  errno_keeper keep;
  char disks[max_path_length + 1];
  const char* cut = std::strrchr(dos_program_path, dos_path_separator);
  int folder = cut != nullptr ? static_cast<int>(cut - dos_program_path) : 0;
  // A path that does not fit counts as no DISKS folder.
  if (_snprintf(disks, sizeof disks, "%.*s%cDISKS", folder, dos_program_path, dos_path_separator) < 0) return false;
  return _access(disks, 0) == 0;
}

void tell_if_no_layout(const char* host_program_path, const char* dos_program_path, const char* drive_argument) {
  if (layout_beside(dos_program_path)) return;
  char folder[max_path_length + 1];
  host_folder_of(host_program_path, folder, sizeof folder);
  platform_notice(the_run().notices,
                  "no DISKS folder in %s, beside the program, so there was nothing to write; to write a layout, "
                  "link the program into the folder that holds its DISKS folder and start the link there: "
                  "ln -s %s FOLDER/flopgen && FOLDER/flopgen %s",
                  folder, host_program_path, drive_argument);
}

void tell_no_disk_directories(const char* dos_program_path, const char* program_directory,
                              const char* language_folder) {
  if (!layout_beside(dos_program_path)) return;
  char folder[max_path_length + 1];
  char shown[max_path_length + 1];
  // The folder without the separator after it.
  int length = static_cast<int>(std::strlen(language_folder));
  if (length > 0 && language_folder[length - 1] == dos_path_separator) --length;
  if (_snprintf(folder, sizeof folder, "%s%.*s", program_directory, length, language_folder) < 0) return;
  with_host_separators(folder, shown, sizeof shown);
  platform_notice(the_run().notices, "no disk directories in %s (no DISK1 or DISK01), so there was nothing to write",
                  shown);
}

}  // namespace flopgen
