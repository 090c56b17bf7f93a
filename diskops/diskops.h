// What is done to one diskette.
#pragma once

namespace flopgen {

// Copies every file (not subdirectory) of the disk directory to the root of
// the drive; 0, or nonzero after the failing step printed what it has.
int copy_files(const char* disk_directory, const char* drive_root);
// Copies one file with its date and time; 0, or 1 after its message.
int copy_the_file(const char* source_path, const char* destination_path);

// How a listing's end decides the copy: the status the loop left and the
// extended error code read after it.
int listing_outcome(int loop_status, int extended_code);

}  // namespace flopgen
