// The whole run: language, drive argument, counting the disk directories,
// then ask for, confirm and write each diskette.
#include <cstring>

#include "driver/run_driver.h"

#include "driver/core_reset.h"
#include "layout/disk_directories.h"

#include "dialogue/catalogue.h"
#include "dialogue/dialogue.h"
#include "diskops/diskops.h"
#include "platform/preview/missing_layout.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/services/run_state.h"

namespace flopgen {

namespace {

constexpr int path_size = max_path_length + 1;

// 'b' (98) becomes 'B' (66); bytes outside a to z pass unchanged, whatever the locale.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

void print_usage() {
  printf(msgs[1]);
  printf(msgs[2]);
  printf(msgs[3]);
}

// Gives 0 for a written diskette. Any other result ends the run in main, so a no at disk 2 of 5
// leaves disks 3 to 5 unasked.
int write_disk(unsigned number, const char* drive, const char* drive_root, const char* pattern,
               const char* program_directory) {
  char disk_directory[path_size];
  printf(msgs[6], number, drive);
  // The operator learns what the wipe would empty before the first answer.
  if (number == 1) announce_drive(the_run().drives, drive);
  if (check_key() == 0) return 1;
  bool formatted = format_disk_path(disk_directory, pattern, program_directory, msgs[24], number);
  printf(msgs[7], drive);
  // delete_files gives 0 even when the drive refused some entries, so the label and the copy
  // follow a partial wipe too.
  if (delete_files(drive_root) != 0) return 1;
  // The result is dropped: label_disk does its own warning, and the files are copied all the same.
  label_disk(drive, "ZU_OR");
  printf(msgs[8], number);
  _flushall();
  // The order of the test keeps copy_files from getting a path that was not formatted.
  if (!formatted || copy_files(disk_directory, drive_root) != 0) {
    fprintf(stderr, msgs[22], number);
    return 1;
  }
  printf(msgs[10], number);
  return 0;
}

}  // namespace

// As a copy buffer that cannot be had is told (message 17).
const char* out_of_memory_text() {
  // msgs is null until a language is chosen; before that the text is English.
  const char* const* texts = msgs != nullptr ? msgs : eng_msgs;
  return texts[17];
}

int main(int argc, char** argv, char** /*envp*/) {
  core_reset();
  select_language();
  // An empty argument fails here as well, its first character being the null.
  if (argc < 2 || (upper_ascii(argv[1][0]) != 'A' && upper_ascii(argv[1][0]) != 'B')) {
    print_usage();
    return 1;
  }
  char drive[2] = {argv[1][0], '\0'};
  // Only the second character is tested: "a" and "a:" pass, "ab" is refused.
  if (argv[1][1] != '\0' && argv[1][1] != ':') {
    printf(msgs[4], argv[1]);
    return 1;
  }

  char program_directory[path_size];
  char pattern[16];
  unsigned disk_count = 0;
  std::strcpy(pattern, "%s%s%s%d");
  if (derive_program_directory(argv[0], program_directory)) {
    disk_count = count_disks(program_directory, msgs[24], pattern);
  }
  printf(msgs[5], disk_count, disk_count);
  if (disk_count == 0 && program_directory[0] != '\0') {
    tell_no_disk_directories(argv[0], program_directory, msgs[24]);
  }

  // Letter, colon and null: "b" gives "b:", in the case it was typed.
  char drive_root[3];
  _snprintf(drive_root, sizeof drive_root, "%c:", drive[0]);
  for (unsigned number = 1; number <= disk_count; ++number) {
    if (write_disk(number, drive, drive_root, pattern, program_directory) != 0) return 1;
  }
  return 0;
}

}  // namespace flopgen
