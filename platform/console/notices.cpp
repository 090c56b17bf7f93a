#include "platform/console/notices.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/console/console_output.h"
#include "platform/dos/control_escapes.h"

namespace flopgen {

namespace {

// Every line passes here, so no name from a diskette or the host reaches
// the terminal with its control bytes; the line end is the console's.
void say(const notice_book& book, const std::string& text) {
  if (book.quiet) return;
  int saved_errno = errno;
  console_say_notice(escape_controls(text.c_str()).c_str());
  errno = saved_errno;
}

std::string formatted(const char* format, va_list args) {
  va_list measured;
  va_copy(measured, args);
  // The callers' formats are their own literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int length = std::vsnprintf(nullptr, 0, format, measured);
  va_end(measured);
  if (length <= 0) return "";
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
#pragma GCC diagnostic pop
  text.pop_back();
  return text;
}

}  // namespace

void platform_notice(notice_book& book, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  say(book, text);
}

bool platform_notice_once(notice_book& book, const char* key, const char* format, ...) {
  if (book.said.count(key) != 0) return false;
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  book.said[key] = text;
  say(book, text);
  return true;
}

bool platform_notice_unless_repeated(notice_book& book, const char* key, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  auto found = book.said.find(key);
  if (found != book.said.end() && found->second == text) return false;
  book.said[key] = text;
  say(book, text);
  return true;
}

void notices_forget(notice_book& book, const char* prefix) {
  std::size_t length = std::strlen(prefix);
  for (auto it = book.said.begin(); it != book.said.end();) {
    it = it->first.compare(0, length, prefix) == 0 ? book.said.erase(it) : std::next(it);
  }
}

}  // namespace flopgen
