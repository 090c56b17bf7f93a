// The platform's own lines to the operator, on the console's standard
// error beside the DOS streams ("flopgen: " and the text), each on a line
// of its own. Each is said in the scope its caller names: every time,
// once per key and run, or unless it repeats the key's last line. Keys
// are the caller's words for what the line is about ("A:trouble": drive
// A's trouble, once per run). A line's control bytes are shown escaped
// ("\x1b"): its names come from diskettes and the host.
#pragma once

#include <map>
#include <string>

namespace flopgen {

// What a run has said, by key, and whether it says anything at all: a
// program that reports on its own keeps every line unsaid.
struct notice_book {
  std::map<std::string, std::string> said;  // key -> the last line said for it
  bool quiet = false;
};

void platform_notice(notice_book& book, const char* format, ...);
// False (nothing said) when key was said before in this run.
bool platform_notice_once(notice_book& book, const char* key, const char* format, ...);
// Said unless the last line said for key is the same: news of a medium
// read afresh is not repeated, news that changed is said.
bool platform_notice_unless_repeated(notice_book& book, const char* key, const char* format, ...);

// What was said for the keys that start with prefix is forgotten.
void notices_forget(notice_book& book, const char* prefix);

}  // namespace flopgen
