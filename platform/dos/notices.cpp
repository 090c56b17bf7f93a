/*
 * Formats the platform's own lines, decides by key whether each is due, and hands those to one
 * exit, say(). The three notice functions share the map of last lines, so a key used with one of
 * them counts for the other that takes keys. Keys are recorded before say() looks at quiet mode,
 * so a silenced line still counts as said.
 */
#include "platform/dos/notices.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "platform/dos/control_escapes.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

struct notices_state {
  std::map<std::string, std::string> said;  // key -> the last line said for it
  bool quiet = false;
  // Null sends lines to say_to_standard_error.
  void (*say)(const char* text) = nullptr;
};

notices_state notices;

void say_to_standard_error(const char* text) {
  std::string line = std::string("flopgen: ") + text + "\n";
  host_console_write(2, line.data(), line.size());
}

// Every line passes here, so no name from a diskette or the host reaches
// the terminal with its control bytes; the line end is the service's own.
void say(const std::string& text) {
  if (notices.quiet) return;
  // Writing a line may change errno, so it is put back for a caller still handling a failure.
  int saved_errno = errno;
  std::string shown = escape_controls(text.c_str());
  (notices.say != nullptr ? notices.say : say_to_standard_error)(shown.c_str());
  errno = saved_errno;
}

// Two passes: the first only measures, and uses up its argument list, hence the copy; the second
// writes.
std::string formatted(const char* format, va_list args) {
  va_list measured;
  va_copy(measured, args);
  // The callers' formats are their own literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int length = std::vsnprintf(nullptr, 0, format, measured);
  va_end(measured);
  if (length <= 0) return "";
  // One byte more than the text, for the terminator vsnprintf writes; pop_back then takes it off
  // again.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
#pragma GCC diagnostic pop
  text.pop_back();
  return text;
}

}  // namespace

void platform_notice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  say(text);
}

bool platform_notice_once(const char* key, const char* format, ...) {
  if (notices.said.count(key) != 0) return false;
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  notices.said[key] = text;
  say(text);
  return true;
}

// Only the last line counts: texts X, Y, X under one key are all said.
bool platform_notice_unless_repeated(const char* key, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  auto found = notices.said.find(key);
  if (found != notices.said.end() && found->second == text) return false;
  notices.said[key] = text;
  say(text);
  return true;
}

void notices_keep_quiet() { notices.quiet = true; }

bool notices_are_quiet() { return notices.quiet; }

void notices_connect(void (*say_line)(const char* text)) { notices.say = say_line; }

void notices_forget(const char* prefix) {
  std::size_t length = std::strlen(prefix);
  for (auto it = notices.said.begin(); it != notices.said.end();) {
    // erase hands back the next entry, as the erased iterator can no longer be advanced. The
    // prefix "A:" drops "A:trouble" and leaves "B:trouble".
    it = it->first.compare(0, length, prefix) == 0 ? notices.said.erase(it) : std::next(it);
  }
}

void notices_reset() { notices.said.clear(); }

}  // namespace flopgen
