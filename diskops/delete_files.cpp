// Empties a diskette directory, depth first. Whatever the drive refuses
// stays; nothing is printed and the run is never stopped by it.
#include <cstring>

#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_fcntl.h"

namespace flopgen {

namespace {

constexpr unsigned every_entry_but_the_label = _A_RDONLY | _A_HIDDEN | _A_SYSTEM | _A_SUBDIR;
constexpr int full_permission = S_IREAD | S_IWRITE | S_IEXEC;
constexpr std::size_t path_buffer_size = 264;

bool is_dot_entry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

void delete_entry(const char* entry_path, unsigned char attributes) {
  _chmod(entry_path, full_permission);
  if ((attributes & _A_SUBDIR) != 0) {
    delete_files(entry_path);
    _rmdir(entry_path);
  } else {
    remove(entry_path);
  }
}

}  // namespace

int delete_files(const char* directory) {
  find_t entry;
  char path[path_buffer_size];
  // A pattern too long for the buffer is one no drive takes: nothing to do.
  if (_snprintf(path, sizeof path, "%s\\*.*", directory) < 0) return 0;
  unsigned status = _dos_findfirst(path, every_entry_but_the_label, &entry);
  while (status == 0) {
    // An entry whose path would not fit the buffer is passed over.
    if (!is_dot_entry(entry.name) && _snprintf(path, sizeof path, "%s\\%s", directory, entry.name) >= 0) {
      delete_entry(path, entry.attrib);
    }
    status = _dos_findnext(&entry);
  }
  return 0;
}

}  // namespace flopgen
