// The platform's own lines to the operator, on standard error beside the
// DOS streams ("flopgen: " and the text), said by this one service. Each
// is said in the scope its caller names: every time, once per key and
// run, or unless it repeats the key's last line. Keys are the caller's
// words for what the line is about ("A:trouble": drive A's trouble, once
// per run). Quiet mode keeps every line, unsaid. A line's control bytes
// are shown escaped ("\x1b"): its names come from diskettes and the host.
#pragma once

namespace flopgen {

void platform_notice(const char* format, ...);
// False (nothing said) when key was said before in this run.
bool platform_notice_once(const char* key, const char* format, ...);
// Said unless the last line said for key is the same: news of a medium
// read afresh is not repeated, news that changed is said.
bool platform_notice_unless_repeated(const char* key, const char* format, ...);

// For a program that reports on its own: from now on nothing is said.
void notices_keep_quiet();
bool notices_are_quiet();

// Where a line goes (the text without "flopgen: "); start-up connects the
// console, which ends an open line of the program's first. Until then a
// line goes to standard error as it is.
void notices_connect(void (*say)(const char* text));

// What was said for the keys that start with prefix is forgotten.
void notices_forget(const char* prefix);
// What was said in this run is forgotten; quiet mode and the connection stay.
void notices_reset();

}  // namespace flopgen
