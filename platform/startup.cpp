// The process entry: what DOS's start-up code does before and after main.
#include <cstring>
#include <new>

#include "platform/preview/missing_layout.h"
#include "platform/dos/dos.h"
#include "platform/host/host_calls.h"
#include "platform/host/standard_descriptors.h"
#include "platform/program_entry.h"
#include "platform/program_start.h"
#include "platform/services/process_exit.h"

namespace {

// The heap that cannot be had is told in the program's own words; no
// exception leaves the program.
void out_of_memory() { flopgen::dos_abort_run(flopgen::out_of_memory_text()); }

// DOS form of the program path: the host's '/' becomes '\'.
void to_dos_program_path(const char* host_path, char* dos_path) {
  std::size_t i = 0;
  for (; host_path[i] != '\0'; ++i) {
    bool separator = host_path[i] == flopgen::host_path_separator;
    dos_path[i] = separator ? flopgen::dos_path_separator : host_path[i];
  }
  dos_path[i] = '\0';
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  // Before anything is opened, so nothing takes a console's number.
  if (!flopgen::open_missing_standard_descriptors()) {
    constexpr char why[] = "flopgen: the closed standard descriptors cannot be opened on /dev/null\n";
    flopgen::host_console_write(2, why, sizeof why - 1);
    return 1;
  }
  std::set_new_handler(out_of_memory);
  static char host_path[flopgen::max_path_length + 1];
  static char dos_path[flopgen::max_path_length + 1];
  const char* started_as = argc > 0 ? argv[0] : nullptr;
  if (!flopgen::host_program_path(started_as, host_path, sizeof host_path)) host_path[0] = '\0';
  to_dos_program_path(host_path, dos_path);
  flopgen::program_start(flopgen::host_console_is_utf8(), host_path);

  char empty[] = "";
  char* no_arguments[] = {empty, nullptr};
  if (argc < 1) {
    argc = 1;
    argv = no_arguments;
  }
  argv[0] = dos_path;
  int status = 0;
  if (!flopgen::answer_before_dialogue(argc, argv, &status)) {
    status = flopgen::main(argc, argv, envp);
    if (status == 0 && argc >= 2) flopgen::tell_if_no_layout(host_path, dos_path, argv[1]);
  }
  flopgen::dos_exit(status);
}
