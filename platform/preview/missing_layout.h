// The mistake an installed copy invites: no DISKS folder beside the
// program, so a run finds nothing to write.
#pragma once

namespace flopgen {

// The host folder of a host program path ("." for a bare name), in folder.
void host_folder_of(const char* host_program_path, char* folder, int size);

// Whether a DISKS folder (any case, as the run matches it) is beside the program.
bool layout_beside(const char* dos_program_path);

// After a run that found nothing to write: when no DISKS folder is beside
// the program, one notice naming the folder looked in and the link to
// make, started as the operator started the run.
void tell_if_no_layout(const char* host_program_path, const char* dos_program_path, const char* drive_argument);

// A run that counted no disk directories in the language's folder
// ("\DISKS\FRA\") beside the program: one notice naming where it looked,
// unless no DISKS folder is there at all (tell_if_no_layout says that).
void tell_no_disk_directories(const char* dos_program_path, const char* program_directory,
                              const char* language_folder);

}  // namespace flopgen
