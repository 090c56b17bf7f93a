// Which host file answers to a command name, as DOS searches for one.
#pragma once

#include <cstddef>

namespace flopgen {

enum command_kind : int {
  command_not_found = 0,
  command_program = 1,  // run directly
  command_batch = 2,    // run by the command interpreter
  // A folder could not be looked in for want of a free descriptor: errno
  // says which; what it holds is not known.
  command_search_failed = 3,
};

// Looks in the current directory, then in each directory of PATH, for
// name.com, name.exe, name.bat and then name itself, ignoring case; the
// first regular file found wins and its host path goes into path. A name
// with an extension is looked for as it is. The search stops at a folder
// that cannot be opened or read for want of a descriptor (never kept).
int find_command(const char* name, char* path, std::size_t path_size);
// Nothing kept from earlier searches, as at process start: the next one
// looks in every folder again.
void command_search_reset();

}  // namespace flopgen
