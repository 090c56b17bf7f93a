// Expected console transcripts built from the catalogue's own texts.
#pragma once

#include <string>
#include <vector>

#include "dialogue/catalogue.h"
#include "tests/notice_texts.h"
#include "tests/program_run.h"

namespace flopgen_test {

// Message n of a table, formatted with printf rules. The catalogue's texts
// are the formats, as in the program, so none is a literal to check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... Arguments>
std::string message(const char* const* table, int number, Arguments... arguments) {
  char text[4096];
  int length = std::snprintf(text, sizeof text, table[number], arguments...);
  return std::string(text, static_cast<std::size_t>(length));
}
#pragma GCC diagnostic pop

inline std::string menu() { return flopgen::eng_msgs[21]; }
// What the run prints, in English whatever the language, when labelling fails.
inline std::string label_warning() { return flopgen::eng_msgs[23]; }
// The platform's line, once per run, when nothing on search_path answers to LABEL.
inline std::string label_not_found_notice(const std::string& search_path) {
  return "flopgen: LABEL not found: no label.com, label.exe, label.bat or label (in any case) in the current folder or "
         "on PATH (" + search_path + ")\n";
}

// A program folder with DISKS\<language>\<disk>\<file> made from the list.
struct layout_file {
  std::string path;  // below DISKS, '/'-separated, e.g. "ENG/DISK1/A.TXT"
  std::string content;
};

struct installed_program {
  scratch_folder folder;
  std::string program;
  std::string drive_a;
  std::string drive_b;
  std::string commands;  // the only folder on PATH; empty unless given commands
  installed_program();
  void add(const std::vector<layout_file>& files);
  void add_folder(const std::string& path_below_disks);
  // A shell script of that name in the commands folder.
  void add_command(const std::string& name, const std::string& script) const;
  run_result run(const std::vector<std::string>& arguments, const std::string& keys,
                 const std::string& locale = "C") const;
  // What the run says first of its drive A or B, a folder still empty.
  std::string empty_drive_notice(char drive) const {
    return drive_notice_of(drive, drive == 'A' ? drive_a : drive_b, empty_folder_wipe_why);
  }
};

}  // namespace flopgen_test
