/*
 * Turns the words after --check into a language index and a drive number, then walks the disk
 * directories beside the program for that language, or for all of them when none was named. Words
 * are settled before the report begins, so a bad word ends the check with 1 and no disk looked at.
 * One check_report is begun, handed down through every language and disk, and ended last, which
 * gives the result. In both choices -1 stands for "not named".
 */
#include "layout_check/layout_check.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "layout_check/check_report.h"
#include "layout_check/disk_check.h"
#include "dialogue/catalogue.h"
#include "layout/disk_directories.h"
#include "platform/preview/layout_file.h"
#include "platform/preview/missing_layout.h"
#include "platform/dos/control_escapes.h"
#include "platform/dos/dos.h"

namespace flopgen {

namespace {

constexpr int path_size = max_path_length + 1;
// The position here is the language index used throughout, so language_count must match the number
// of entries.
const char* const* const languages[] = {eng_msgs, fra_msgs, deu_msgs, esp_msgs};
constexpr int language_count = 4;

// Seven characters and the ending NUL; language_name cuts anything longer.
constexpr std::size_t name_room = 8;

// "ENG" from the language's folder "\DISKS\ENG\"; name holds name_room bytes.
void language_name(const char* const* table, char* name) {
  const char* folder = table[24];
  // Points at the closing separator, so the folder must not be empty. For "\DISKS\ENG\" end is
  // offset 10, start walks back to 7, and the length is 3.
  const char* end = folder + std::strlen(folder) - 1;
  const char* start = end;
  while (start > folder && start[-1] != '\\') --start;
  std::size_t length = std::min(static_cast<std::size_t>(end - start), name_room - 1);
  std::memcpy(name, start, length);
  name[length] = '\0';
}

// Only a-z are folded, by hand, so the result does not depend on a locale.
bool same_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
  }
  // The loop stops at the shorter word's end, so this is true only when both ended together: "EN"
  // does not match "ENG".
  return *a == *b;
}

int language_named(const char* word) {
  char name[name_room];
  for (int i = 0; i < language_count; ++i) {
    language_name(languages[i], name);
    if (same_ignoring_case(word, name)) return i;
  }
  return -1;
}

// a, b, A: ...: as the run takes its drive argument.
int drive_named(const char* word) {
  char letter = word[0] >= 'a' && word[0] <= 'z' ? static_cast<char>(word[0] - 32) : word[0];
  // word[2] is read only after a ':' was found, so a one-letter or empty word is never read past
  // its end. "b:" gives 1; "b:\" and "ab" give -1.
  if ((letter != 'A' && letter != 'B') || (word[1] != '\0' && (word[1] != ':' || word[2] != '\0'))) return -1;
  return letter - 'A';
}

constexpr const char* check_usage = "usage: flopgen --check [ENG|FRA|DEU|ESP] [a|b]";

// Each word is one thing: a language or a drive, each named at most once.
bool read_words(int count, char** words, int* language, int* drive) {
  *language = -1;
  *drive = -1;
  char name[name_room];
  for (int i = 0; i < count; ++i) {
    // Used in the messages alone; matching takes the word as typed.
    std::string word = escape_controls(words[i]);
    int named_language = language_named(words[i]);
    int named_drive = drive_named(words[i]);
    if (named_language >= 0 && *language < 0) {
      *language = named_language;
    } else if (named_drive >= 0 && *drive < 0) {
      *drive = named_drive;
    } else if (named_language >= 0) {
      // Shows the language accepted earlier, not the repeated word: for "fra eng" the message
      // quotes eng and names FRA.
      language_name(languages[*language], name);
      printf("flopgen --check: '%s': a language was named already (%s): %s\n", word.c_str(), name, check_usage);
      return false;
    } else if (named_drive >= 0) {
      printf("flopgen --check: '%s': a drive was named already (%c): %s\n", word.c_str(), 'a' + *drive, check_usage);
      return false;
    } else {
      printf("flopgen --check: '%s' is neither a language (ENG, FRA, DEU or ESP) nor a drive (a or b): %s\n",
             word.c_str(), check_usage);
      return false;
    }
  }
  return true;
}

// Numbers after a gap, or past the last the run counts to, are never written.
void check_unwritten_disks(check_report* report, const char* program_directory, const char* folder,
                           const char* pattern, unsigned count, const char* language) {
  char path[path_size];
  for (unsigned number = count + 2; number <= max_disks + 1; ++number) {
    if (!format_disk_path(path, pattern, program_directory, folder, number) || _access(path, 0) != 0) continue;
    char shown[path_size];
    with_host_separators(path, shown, sizeof shown);
    if (count == max_disks) {
      report_problem(report, language, nullptr, "%s is never written: a run writes at most %d disks", shown,
                              static_cast<int>(max_disks));
    } else {
      // The gap is at count + 1: with a count of 3 and a directory for disk 5, the message names
      // disk 4 as missing, 3 as the last written and 5 as left out.
      char missing[path_size];
      format_disk_path(missing, pattern, "", "", count + 1);
      report_problem(report, language, nullptr, "no %s, so the run stops after disk %u and never writes %s",
                              missing, count, shown);
    }
    // The first such directory settles the matter, so a language gets at most one of these
    // messages.
    return;
  }
}

void check_language(check_report* report, const char* program_directory, int index, bool named) {
  const char* const* table = languages[index];
  char language[name_room];
  language_name(table, language);
  // Filled by count_disks and reused for every path below, so the disks are looked up under the
  // naming style they were counted with.
  char pattern[16];
  unsigned count = count_disks(program_directory, table[24], pattern);
  if (count == 0) {
    char folder[path_size];
    char shown[path_size];
    // The folder without the separator after it.
    _snprintf(folder, sizeof folder, "%s%.*s", program_directory, static_cast<int>(std::strlen(table[24]) - 1),
              table[24]);
    with_host_separators(folder, shown, sizeof shown);
    // A missing language is a problem only when the operator asked for it; in a check of all
    // languages it is just noted.
    if (named) {
      report_problem(report, language, nullptr, "no disk directories: no DISK1 or DISK01 in %s", shown);
    } else {
      report_note(language, "no disk directories (no DISK1 or DISK01 in %s)", shown);
    }
    return;
  }
  for (unsigned number = 1; number <= count; ++number) {
    char disk_directory[path_size];
    if (!format_disk_path(disk_directory, pattern, program_directory, table[24], number)) continue;
    check_disk(report, language, number, disk_directory);
  }
  check_unwritten_disks(report, program_directory, table[24], pattern, count, language);
}

}  // namespace

int check_layout(const char* program_path, int count, char** words) {
  int language = -1;
  int drive = -1;
  if (!read_words(count, words, &language, &drive)) {
    // The messages of read_words go out here, as this way out never reaches end_report.
    _flushall();
    return 1;
  }
  char program_directory[path_size];
  if (!derive_program_directory(program_path, program_directory)) program_directory[0] = '\0';
  check_report report;
  begin_report(&report, program_directory, drive);
  if (!layout_beside(program_path)) {
    report_missing_layout(&report, program_path);
  } else {
    for (int i = 0; i < language_count; ++i) {
      // With "FRA" language is 1, so only index 1 passes and counts as named; with -1 every index
      // passes, unnamed.
      if (language < 0 || language == i) check_language(&report, program_directory, i, language >= 0);
    }
  }
  return end_report(&report);
}

}  // namespace flopgen
