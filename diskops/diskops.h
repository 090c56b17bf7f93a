// What is done to one diskette.
#pragma once

namespace flopgen {

// Removes every file and subdirectory tree below directory, whatever the
// attributes, and keeps the directory; prints nothing and gives 0.
int delete_files(const char* directory);
// Runs LABEL on the drive's letter with label; its result, after a warning
// the first time in a run that it is nonzero.
int label_disk(const char* drive, const char* label);
// No warning given yet, as at process start.
void label_disk_reset();

// Copies every file (not subdirectory) of the disk directory to the root of
// the drive; 0, or nonzero after the failing step printed what it has.
int copy_files(const char* disk_directory, const char* drive_root);
// Copies one file with its date and time; 0, or 1 after its message.
int copy_the_file(const char* source_path, const char* destination_path);

// How a listing's end decides the copy: the status the loop left and the
// extended error code read after it.
int listing_outcome(int loop_status, int extended_code);

}  // namespace flopgen
