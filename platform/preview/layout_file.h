// A file or folder of the layout as the host has it, looked at without
// changing it: what a copy from it would meet.
#pragma once

namespace flopgen {

enum layout_file_kind {
  layout_plain_file,    // a file that opens for reading
  layout_folder,
  layout_special,       // a pipe, socket or device: no file to copy
  layout_unreadable,    // a file that does not open for reading; error says why
  layout_dangling_link, // a symbolic link to nothing
  layout_gone,          // not there (any more)
};

struct layout_file_facts {
  int kind;
  int error;  // the host's errno, for layout_unreadable
};

// The entry a DOS host path names, matched as DOS matches names.
layout_file_facts look_at_layout_file(const char* dos_path);

// A host path written the DOS way, as the host writes it, for an operator.
void with_host_separators(const char* dos_path, char* shown, int size);

}  // namespace flopgen
