/*
 * Cuts the program's own path down to a directory, then probes numbered directories from there
 * with _access, building each candidate from a printf pattern. The pattern count_disks settles on
 * stays in the caller's buffer, so format_disk_path given that pattern yields the same paths that
 * were probed.
 */
#include "layout/disk_directories.h"

#include <cstring>

#include "platform/dos/dos.h"

namespace flopgen {

namespace {

constexpr int path_size = max_path_length + 1;

bool disk_exists(char* path, const char* pattern, const char* program_directory, const char* language_folder,
                 unsigned number) {
  return format_disk_path(path, pattern, program_directory, language_folder, number) && _access(path, 0) == 0;
}

}  // namespace

bool derive_program_directory(const char* program_path, char* directory) {
  directory[0] = '\0';
  if (std::strlen(program_path) > max_path_length) return false;
  std::strcpy(directory, program_path);
  char* cut = std::strrchr(directory, '\\');
  // "C:\FLOP\GEN.EXE" becomes "C:\FLOP"; the language folder brings its own leading backslash.
  if (cut != nullptr) {
    *cut = '\0';
    return true;
  }
  cut = std::strrchr(directory, ':');
  if (cut != nullptr) cut[1] = '\0';
  return true;
}

bool format_disk_path(char* path, const char* pattern, const char* program_directory, const char* language_folder,
                      unsigned number) {
  return _snprintf(path, path_size, pattern, program_directory, language_folder, "DISK", number) >= 0;
}

// Counts DISK1, DISK2 ... (or DISK01, DISK02 ... when DISK1 is missing) up
// to the first missing number.
unsigned count_disks(const char* program_directory, const char* language_folder, char* pattern) {
  char path[path_size];
  unsigned count = 0;
  std::strcpy(pattern, "%s%s%s%d");
  while (count < max_disks) {
    if (disk_exists(path, pattern, program_directory, language_folder, count + 1)) {
      ++count;
      continue;
    }
    // The two-digit form gets its chance only while nothing is found. Once DISK01 answers, count
    // is 1 and the loop goes on with DISK02.
    if (count > 0) break;
    std::strcpy(pattern, "%s%s%s%02d");
    if (!disk_exists(path, pattern, program_directory, language_folder, 1)) break;
    ++count;
  }
  return count;
}

}  // namespace flopgen
