// Where a run finds its disk directories: beside the program, in the
// language's folder, DISK1, DISK2 ... (or DISK01, DISK02 ...), counted up
// to the first missing number.
#pragma once

namespace flopgen {

constexpr unsigned max_disks = 30;

// The program path cut at its last backslash (which goes), else just
// after its last colon; false for a path longer than any the platform takes.
bool derive_program_directory(const char* program_path, char* directory);

// The disk directory of number in the language folder ("\DISKS\ENG\"), in
// the one-digit or two-digit pattern; false when it would not fit a path.
bool format_disk_path(char* path, const char* pattern, const char* program_directory, const char* language_folder,
                      unsigned number);

// How many disk directories there are (at most max_disks); pattern (16
// bytes) keeps the form that was found.
unsigned count_disks(const char* program_directory, const char* language_folder, char* pattern);

}  // namespace flopgen
