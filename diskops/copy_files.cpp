/*
 * Lists one disk directory and hands each file to copy_the_file, stopping at the first that fails.
 * The listing's end is then judged from both the loop status and the extended error code.
 */
#include <cerrno>

#include "dialogue/catalogue.h"
#include "diskops/diskops.h"
#include "platform/dos/dos.h"

namespace flopgen {

namespace {

// Subdirectories are left out of the mask, so the listing gives copy_the_file no directory to
// open.
constexpr unsigned files_only = _A_RDONLY | _A_HIDDEN | _A_SYSTEM;
constexpr int path_size = max_path_length + 1;

}  // namespace

// Code 18 gives 0 even after a nonzero status, while codes other than 0 and 18 give 1 even after a
// clean loop: (2, 18) gives 0, (0, 5) gives 1.
int listing_outcome(int loop_status, int extended_code) {
  if (extended_code == 0) return loop_status;
  if (extended_code == 18) return 0;
  return 1;
}

int copy_files(const char* disk_directory, const char* drive_root) {
  char source_path[path_size];
  char destination_path[path_size];
  find_t entry;
  // A pattern that does not fit names no directory the platform could list.
  if (_snprintf(source_path, sizeof source_path, "%s\\*.*", disk_directory) < 0) return 1;
  int status = static_cast<int>(_dos_findfirst(source_path, files_only, &entry));
  while (status == 0) {
    if (_snprintf(source_path, sizeof source_path, "%s\\%s", disk_directory, entry.name) < 0 ||
        _snprintf(destination_path, sizeof destination_path, "%s\\%s", drive_root, entry.name) < 0) {
      return 1;
    }
    fprintf(stdout, msgs[11], entry.name);
    fflush(stdout);
    status = copy_the_file(source_path, destination_path);
    if (status != 0) return status;
    status = static_cast<int>(_dos_findnext(&entry));
    if (status != 0 && errno == ENOENT) {
      status = 0;
      break;
    }
  }
  DOSERROR error;
  return listing_outcome(status, _dosexterr(&error));
}

}  // namespace flopgen
