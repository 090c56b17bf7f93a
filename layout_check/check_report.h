// What flopgen --check says, on standard output: a line on what the disks
// are checked against, one line per disk with what it needs, one line per
// problem naming the language, the disk and the file, and a closing count.
#pragma once

#include <string>
#include <vector>

#include "platform/preview/medium_room.h"

namespace flopgen {

struct check_report {
  int drive;  // the drive whose media the disks are checked against; -1: a 1.44 MB diskette
  bool changer;
  unsigned disks;
  unsigned fitting;   // disks that fit with no problem
  unsigned problems;
  char medium_told[max_path_length + 1];  // the medium last described
  medium_room room_told;                  // and the room it offers
  bool folder_told;                       // and whether it is a folder, which keeps host times
  // A disk's problems, said after its own line once it is known.
  bool holding;
  std::vector<std::string> held;
};

void begin_report(check_report* report, const char* program_directory, int drive);
// The end: the closing line, and the exit status (0: every disk fits with no problem).
int end_report(check_report* report);

// Where the disk is written: the medium and the room it offers, said once
// per medium; a medium the run cannot use is a problem of the disk's.
medium_room room_for_disk(check_report* report, const char* disk, unsigned number);

// The disk's problems from now on wait for its own line.
void begin_disk(check_report* report);
// "ENG disk 2: 3 files, 2456 bytes: ..." and whether it fits, then its problems.
void report_disk(check_report* report, const char* disk, unsigned files, long long bytes, unsigned clusters,
                 unsigned entries, const medium_room& room, bool without_problem);

// One problem of the disk (and file, or null) or language; a note counts none.
void report_problem(check_report* report, const char* disk, const char* file, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void report_note(const char* disk, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report_missing_layout(check_report* report, const char* program_path);

}  // namespace flopgen
