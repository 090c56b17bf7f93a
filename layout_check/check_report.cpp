/*
 * Builds and prints the lines of a check and keeps the counts that decide its exit status. The
 * state sits in the caller's check_report: begin_report fills it, then a disk takes room_for_disk,
 * begin_disk, its report_problem calls and report_disk, and end_report closes. Between begin_disk
 * and report_disk, problem lines go to held instead of the output, so that the disk's summary can
 * stand above them.
 */
#include "layout_check/check_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/preview/layout_file.h"
#include "platform/preview/missing_layout.h"
#include "platform/dos/control_escapes.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/services/run_state.h"

namespace flopgen {

namespace {

constexpr int path_size = max_path_length + 1;
// Room for one full path and the wording around it; format_text cuts what is longer.
constexpr int line_size = path_size + 512;

// Takes the caller's started va_list by pointer, and the caller ends it. Long text is cut to size
// - 1 characters and terminated; a formatting error leaves an empty string, so the line still
// comes out with its disk and file.
void format_text(char* text, std::size_t size, const char* format, va_list* args) {
// The callers' formats are checked where they are written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (std::vsnprintf(text, size, format, *args) < 0) text[0] = '\0';
#pragma GCC diagnostic pop
}

void say_room(const medium_room& room, char* text, std::size_t size) {
  _snprintf(text, size, "%u clusters of %u bytes, %u root entries", room.clusters, room.cluster_bytes,
            room.root_entries);
}

// What the medium is, what the run does with it and the room it then offers.
void describe(const medium_probe& look, char* text, std::size_t size) {
  char room[96];
  char diskette[16];
  say_room(look.room, room, sizeof room);
  name_diskette_size(look.blank_bytes, diskette, sizeof diskette);
  switch (look.kind) {
    case medium_volume:
      _snprintf(text, size, "a FAT%d volume of %ld KB: %s", look.fat_bits, static_cast<long>(look.bytes / 1024), room);
      break;
    case medium_missing:
      _snprintf(text, size, "not there yet, so the run makes it a blank 1.44 MB diskette: %s", room);
      break;
    case medium_empty:
      _snprintf(text, size, "empty, so the run formats it as a blank 1.44 MB diskette: %s", room);
      break;
    case medium_blank:
      // Equal sizes mean the medium already has the size of the diskette it is checked as;
      // otherwise blank_bytes is the size of the diskette chosen for it.
      if (look.blank_bytes == look.bytes) {
        _snprintf(text, size, "holds nothing, so the run formats it at its size; checked as a %s diskette: %s",
                  diskette, room);
      } else {
        _snprintf(text, size, "holds nothing, of no diskette's size, so the run formats it as a blank %s diskette: %s",
                  diskette, room);
      }
      break;
    case medium_folder:
      _snprintf(text, size, "a folder; checked as a 1.44 MB diskette: %s", room);
      break;
    default:
      _snprintf(text, size, "checked as a 1.44 MB diskette: %s", room);
      break;
  }
}

// Host names and paths in a line show their control bytes escaped.
void say_line(check_report* report, const char* disk, const char* file, const char* text) {
  // The parts are joined first and escaped once, which covers control bytes from any of them.
  // Without a file its part falls away: "ENG disk 2: text".
  std::string line =
      escape_controls((std::string(disk) + ": " + (file != nullptr ? std::string(file) + ": " : "") + text).c_str());
  // A null report, as report_note passes, prints at once even while a disk's problems are being
  // held.
  if (report != nullptr && report->holding) {
    report->held.push_back(line);
  } else {
    printf("%s\n", line.c_str());
  }
}

}  // namespace

void begin_report(check_report* report, const char* program_directory, int drive) {
  report->drive = drive;
  report->changer = false;
  report->disks = 0;
  report->fitting = 0;
  report->problems = 0;
  // No real path equals the empty string, so room_told, left unset here, is not read before
  // room_for_disk has filled it.
  report->medium_told[0] = '\0';
  report->folder_told = false;
  report->holding = false;
  char host_form[path_size];
  with_host_separators(program_directory, host_form, sizeof host_form);
  std::string shown = escape_controls(host_form[0] != '\0' ? host_form : ".");
  if (drive < 0) {
    char room[96];
    say_room(diskette_room(), room, sizeof room);
    printf("flopgen --check: the disks beside the program in %s, each on a blank 1.44 MB diskette: %s, one of "
           "them for the label\n",
           shown.c_str(), room);
    return;
  }
  drive_medium_name name = drive_medium_of(the_run().drives, drive, 1);
  report->changer = name.changer;
  std::string setting = escape_controls(name.setting != nullptr ? name.setting : "");
  if (report->changer) {
    printf("flopgen --check: the disks beside the program in %s, disk N on medium N of drive %c: (%s), a root "
           "entry of each for the label\n",
           shown.c_str(), 'A' + drive, setting.c_str());
  } else {
    printf("flopgen --check: the disks beside the program in %s, each on drive %c: (%s), a root entry for the "
           "label\n",
           shown.c_str(), 'A' + drive, setting.c_str());
  }
}

// Call it before begin_disk: what it prints about the medium is then not held and stands above the
// disk's line. On a changer, disk 3 is checked against medium 3; on another drive, against medium
// 1.
medium_room room_for_disk(check_report* report, const char* disk, unsigned number) {
  if (report->drive < 0) return diskette_room();
  drive_medium_name name =
      drive_medium_of(the_run().drives, report->drive, report->changer ? static_cast<int>(number) : 1);
  char letter = static_cast<char>('A' + report->drive);
  // The disk is still checked, against the room of a 1.44 MB diskette, so its own problems are
  // shown as well as the drive's.
  if (name.setting == nullptr || name.trouble != nullptr) {
    report->folder_told = false;
    report_problem(report, disk, nullptr, "drive %c: (%s) %s", letter, name.setting != nullptr ? name.setting : "",
                   name.trouble != nullptr ? name.trouble : "names no drive");
    return diskette_room();
  }
  // One medium for every disk is looked at and told of once.
  if (std::strcmp(report->medium_told, name.path) == 0) return report->room_told;
  medium_probe look = look_at_medium_without_writing(name.path);
  std::strcpy(report->medium_told, name.path);
  report->room_told = look.room;
  // check_date reads this to leave out the date check for a folder.
  report->folder_told = look.kind == medium_folder;
  if (look.kind == medium_refused) {
    report_problem(report, disk, nullptr, "drive %c: (%s) %s", letter, name.path, look.reason);
    return look.room;
  }
  char text[256];
  describe(look, text, sizeof text);
  printf("drive %c: (%s) %s\n", letter, escape_controls(name.path).c_str(), text);
  return look.room;
}

void begin_disk(check_report* report) {
  report->holding = true;
  report->held.clear();
}

void report_disk(check_report* report, const char* disk, unsigned files, long long bytes, unsigned clusters,
                 unsigned entries, const medium_room& room, bool without_problem) {
  // Ended first, so that the space problems found below are printed straight after the summary,
  // ahead of the held ones.
  report->holding = false;
  ++report->disks;
  bool fits = clusters <= room.clusters && entries <= room.root_entries;
  printf("%s: %u file%s, %ld bytes: %u of %u clusters, %u of %u root entries: %s\n", disk, files,
         files == 1 ? "" : "s", static_cast<long>(bytes), clusters, room.clusters, entries, room.root_entries,
         fits ? "fits" : "does not fit");
  if (clusters > room.clusters) {
    // The test above keeps this unsigned difference from wrapping. With 2850 clusters needed, 2847
    // offered and 512 bytes in each, over is 3 and the line tells 1536 bytes.
    unsigned over = clusters - room.clusters;
    report_problem(report, disk, nullptr, "does not fit by %u clusters (%ld bytes): move files to another disk", over,
                   static_cast<long>(over) * room.cluster_bytes);
  }
  if (entries > room.root_entries) {
    report_problem(report, disk, nullptr,
                   "needs %u root entries, %u more than the root holds: move files to another disk, or give "
                   "them 8.3 names, which take one entry each",
                   entries, entries - room.root_entries);
  }
  for (const std::string& line : report->held) printf("%s\n", line.c_str());
  report->held.clear();
  // Both tests are needed: the caller worked out without_problem before this call, so it does not
  // cover the space problems added above.
  if (fits && without_problem) ++report->fitting;
}

void report_problem(check_report* report, const char* disk, const char* file, const char* format, ...) {
  // Counted even while the line is held, since check_disk compares this count before and after its
  // work.
  ++report->problems;
  char text[line_size];
  va_list args;
  va_start(args, format);
  format_text(text, sizeof text, format, &args);
  va_end(args);
  say_line(report, disk, file, text);
}

void report_note(const char* disk, const char* format, ...) {
  char text[line_size];
  va_list args;
  va_start(args, format);
  format_text(text, sizeof text, format, &args);
  va_end(args);
  say_line(nullptr, disk, nullptr, text);
}

void report_missing_layout(check_report* report, const char* program_path) {
  char shown[path_size];
  char folder[path_size];
  with_host_separators(program_path, shown, sizeof shown);
  host_folder_of(shown, folder, sizeof folder);
  // The program's name stands in the disk's place at the head of the line. Counting this as a
  // problem also keeps end_report from adding its own line on missing disk directories.
  report_problem(report, "flopgen --check", nullptr,
                 "no DISKS folder in %s, beside the program, so a run has nothing to write; link the program into "
                 "the folder that holds its DISKS folder and start the link there: ln -s %s FOLDER/flopgen && "
                 "FOLDER/flopgen --check",
                 folder, shown);
}

int end_report(check_report* report) {
  // Without the test for disks > 0, a run that found none would pass, as 0 fitting equals 0 disks.
  bool clean = report->problems == 0 && report->disks > 0 && report->fitting == report->disks;
  if (report->disks == 0 && report->problems == 0) {
    // Raised so that the closing line agrees with exit status 1: "0 disks, 0 fit with no problem;
    // 1 problem".
    ++report->problems;
    printf("flopgen --check: no disk directory in any language\n");
  }
  printf("flopgen --check: %u disk%s, %u fit%s with no problem; %u problem%s\n", report->disks,
         report->disks == 1 ? "" : "s", report->fitting, report->fitting == 1 ? "s" : "", report->problems,
         report->problems == 1 ? "" : "s");
  _flushall();
  return clean ? 0 : 1;
}

}  // namespace flopgen
