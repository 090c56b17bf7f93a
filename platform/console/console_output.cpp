// Standard output and error. Catalogue texts are code page 437; a UTF-8
// console gets them converted, while what a conversion inserts (names and
// paths from the file system) already is in the host's character set.
#include "platform/console/console_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console/code_page_437.h"
#include "platform/dos/dos.h"
#include "platform/host/host_calls.h"
#include "platform/host/host_conventions.h"
#include "platform/host/process_ending.h"

namespace flopgen {

struct dos_stream {
  int fd;
  bool on_console;  // written out after every print, as a console shows it
  bool line_open;   // the last byte given to this stream was not a line end
  int lost_errno;   // why some output did not reach the console, or 0
  std::size_t used;
  char buffer[4096];
};

namespace {

constexpr std::size_t line_room = 160;

// A line of the program's output as shown, cut at line_room bytes.
struct shown_line {
  char text[line_room];
  std::size_t length;
};

// What the program last showed, so a wait for a key that never comes can
// name the question: the open line, the last line ended, and the first
// line after the last blank one (where a block, such as a menu, begins).
struct program_lines {
  shown_line open;
  shown_line ended;
  shown_line block_first;
  bool in_block;
};

// What a run has done to the console, in one place so that a run started
// again in the process finds it as the first did.
struct console_state {
  dos_stream output;
  dos_stream error;
  bool utf8;
  // The last byte given to either stream was not a line end.
  bool line_open;
  dos_stream* last_written;
  // A transient line stands after the line's own text.
  bool progress_drawn;
  // Bytes put now are the program's own (not a notice's).
  bool program_writing;
  program_lines program;
};

constexpr console_state console_at_start(dos_stream* output) {
  return {{1, false, false, 0, 0, {}}, {2, false, false, 0, 0, {}}, false, false, output, false, false, {}};
}

console_state console = console_at_start(&console.output);

// A pipe whose reader went, or a file past its limit: the run goes on,
// but cannot end as if everything it said had been shown.
void flush_stream(dos_stream* stream) {
  if (stream->used == 0) return;
  int saved_errno = errno;
  if (!host_console_write(stream->fd, stream->buffer, stream->used) && errno != EAGAIN && stream->lost_errno == 0) {
    stream->lost_errno = errno;
  }
  errno = saved_errno;
  stream->used = 0;
}

bool is_blank(const shown_line& line) {
  for (std::size_t i = 0; i < line.length; ++i) {
    if (line.text[i] != ' ' && line.text[i] != '\t') return false;
  }
  return true;
}

void note_program_byte(char byte) {
  program_lines& lines = console.program;
  if (byte != '\n') {
    if (lines.open.length < line_room) lines.open.text[lines.open.length++] = byte;
    return;
  }
  if (is_blank(lines.open)) {
    lines.in_block = false;
  } else {
    if (!lines.in_block) lines.block_first = lines.open;
    lines.in_block = true;
    lines.ended = lines.open;
  }
  lines.open.length = 0;
}

void put_bytes(dos_stream* stream, const char* bytes, std::size_t count) {
  if (console.program_writing) {
    for (std::size_t i = 0; i < count; ++i) note_program_byte(bytes[i]);
  }
  if (count > 0) {
    console.line_open = bytes[count - 1] != '\n';
    stream->line_open = console.line_open;
    console.last_written = stream;
  }
  while (count > 0) {
    if (stream->used == sizeof stream->buffer) flush_stream(stream);
    std::size_t room = sizeof stream->buffer - stream->used;
    std::size_t part = count < room ? count : room;
    std::memcpy(stream->buffer + stream->used, bytes, part);
    stream->used += part;
    bytes += part;
    count -= part;
  }
}

// The byte as it stands, or on a UTF-8 console the character it shows.
void put_cp437_byte(dos_stream* stream, unsigned char byte, bool as_is) {
  if (!console.utf8 || as_is) {
    put_bytes(stream, reinterpret_cast<const char*>(&byte), 1);
    return;
  }
  char encoded[4];
  put_bytes(stream, encoded, utf8_encode(cp437_to_unicode(byte), encoded));
}

void put_text_byte(dos_stream* stream, unsigned char byte) { put_cp437_byte(stream, byte, byte < 0x80); }

// One conversion of a format: "%-08.3ld" and the like.
struct conversion {
  char directive[16];
  char letter;
  bool is_long;
};

const char* read_conversion(const char* at, conversion* out) {
  std::size_t length = 0;
  out->directive[length++] = '%';
  out->is_long = false;
  while (*at != '\0' && std::strchr("-+ #0123456789.", *at) != nullptr && length < sizeof out->directive - 3) {
    out->directive[length++] = *at++;
  }
  if (*at == 'l') {
    out->is_long = true;
    out->directive[length++] = *at++;
  }
  out->letter = *at;
  if (*at != '\0') out->directive[length++] = *at++;
  out->directive[length] = '\0';
  return at;
}

void put_formatted(dos_stream* stream, const char* text, int length) {
  if (length > 0) put_bytes(stream, text, static_cast<std::size_t>(length));
}

// %s inserts text of any length, so it is padded here rather than by
// snprintf into a fixed buffer.
void put_string(dos_stream* stream, const conversion& c, const char* value) {
  if (value == nullptr) value = "(null)";
  bool left = std::strchr(c.directive, '-') != nullptr;
  int width = 0;
  std::size_t length = std::strlen(value);
  const char* dot = std::strchr(c.directive, '.');
  for (const char* p = c.directive + 1; *p != '\0' && p != dot; ++p) {
    if (*p >= '0' && *p <= '9') width = width * 10 + (*p - '0');
  }
  if (dot != nullptr) {
    std::size_t precision = 0;
    for (const char* p = dot + 1; *p >= '0' && *p <= '9'; ++p) {
      precision = precision * 10 + static_cast<std::size_t>(*p - '0');
    }
    if (precision < length) length = precision;
  }
  int padding = width > static_cast<int>(length) ? width - static_cast<int>(length) : 0;
  for (int i = 0; !left && i < padding; ++i) put_bytes(stream, " ", 1);
  put_bytes(stream, value, length);
  for (int i = 0; left && i < padding; ++i) put_bytes(stream, " ", 1);
}

void put_conversion(dos_stream* stream, const conversion& c, va_list* args) {
  char text[64];
  switch (c.letter) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
// The directive was read as one integer conversion with its flags, width
// and precision, so the argument matches it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      if (c.is_long) {
        put_formatted(stream, text, std::snprintf(text, sizeof text, c.directive, va_arg(*args, long)));
      } else {
        put_formatted(stream, text, std::snprintf(text, sizeof text, c.directive, va_arg(*args, int)));
      }
#pragma GCC diagnostic pop
      break;
    case 'c': {
      char value = static_cast<char>(va_arg(*args, int));
      put_bytes(stream, &value, 1);
      break;
    }
    case 's':
      put_string(stream, c, va_arg(*args, const char*));
      break;
    case '%':
      put_bytes(stream, "%", 1);
      break;
    default:
      put_bytes(stream, c.directive, std::strlen(c.directive));
      break;
  }
}

void put_format(dos_stream* stream, const char* format, va_list* args) {
  const char* at = format;
  while (*at != '\0') {
    if (*at != '%') {
      put_text_byte(stream, static_cast<unsigned char>(*at++));
      continue;
    }
    conversion c;
    at = read_conversion(at + 1, &c);
    put_conversion(stream, c, args);
  }
  if (stream->on_console) flush_stream(stream);
}

bool is_console_control(int code) { return code == 7 || code == 8 || code == 9 || code == 10 || code == 13; }

}  // namespace

dos_stream* const stdout = &console.output;
dos_stream* const stderr = &console.error;

void console_output_start(bool utf8) {
  console.utf8 = utf8;
  console.output.on_console = host_is_terminal(console.output.fd);
  console.error.on_console = host_is_terminal(console.error.fd);
}

void console_reset() {
  // What the last run wrote is its own: it goes out before it is forgotten.
  console_progress_end();
  flush_stream(&console.output);
  flush_stream(&console.error);
  console = console_at_start(&console.output);
}

void console_print(dos_stream* stream, const char* format, va_list* args) {
  console.program_writing = true;
  put_format(stream, format, args);
  console.program_writing = false;
}

int console_flush(dos_stream* stream) {
  flush_stream(stream);
  return stream->lost_errno == 0 ? 0 : -1;
}

void console_flush_all() {
  flush_stream(stdout);
  flush_stream(stderr);
}

int _snprintf(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The caller's format is passed on, as the DOS runtime's own is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int length = std::vsnprintf(buffer, size, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  if (length < 0 || static_cast<std::size_t>(length) >= size) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  return length;
}

void console_echo_key(int code) {
  if (code == 0) return;
  unsigned char byte = static_cast<unsigned char>(code);
  bool shown_as_is = byte < 0x80 && byte != 0x7F && (byte >= 0x20 || is_console_control(byte));
  console.program_writing = true;
  put_cp437_byte(stdout, byte, shown_as_is);
  console.program_writing = false;
  if (stdout->on_console) flush_stream(stdout);
}

namespace {

std::string trimmed(const shown_line& line) {
  std::size_t start = 0;
  std::size_t end = line.length;
  while (start < end && (line.text[start] == ' ' || line.text[start] == '\t')) ++start;
  while (end > start && (line.text[end - 1] == ' ' || line.text[end - 1] == '\t')) --end;
  return std::string(line.text + start, end - start);
}

}  // namespace

std::string console_question_line() {
  const program_lines& lines = console.program;
  bool open = !is_blank(lines.open);
  const shown_line& last = open ? lines.open : lines.ended;
  if (!open && !lines.in_block) return trimmed(last);
  // An indented line goes on with the lines above it: the block's first
  // line is what the operator was asked.
  bool indented = last.length > 0 && (last.text[0] == ' ' || last.text[0] == '\t');
  bool block_above = lines.in_block && !is_blank(lines.block_first);
  return trimmed(indented && block_above ? lines.block_first : last);
}

bool console_line_is_open() { return console.line_open; }

void console_line_start() {
  console.line_open = false;
  console.output.line_open = false;
  console.error.line_open = false;
}

void console_end_open_line() {
  console_flush_all();
  // Both streams on terminals are one console, whose last line is open or not.
  dos_stream* to_end = nullptr;
  if (console.output.on_console && console.error.on_console) {
    if (console.line_open) to_end = console.last_written;
  } else if (console.output.on_console && console.output.line_open) {
    to_end = &console.output;
  } else if (console.error.on_console && console.error.line_open) {
    to_end = &console.error;
  }
  if (to_end == nullptr) return;
  put_bytes(to_end, "\n", 1);
  flush_stream(to_end);
}

int console_output_lost(bool* on_error_stream) {
  console_flush_all();
  *on_error_stream = console.output.lost_errno == 0 && console.error.lost_errno != 0;
  return console.output.lost_errno != 0 ? console.output.lost_errno : console.error.lost_errno;
}

namespace {

// The terminal keeps the cursor where the line's own text ends (DEC save
// and restore), so the transient text is drawn and erased after it.
constexpr char save_cursor[] = "\0337";
constexpr char back_to_saved[] = "\0338";
constexpr char erase_to_line_end[] = "\033[K";

void put_raw(dos_stream* stream, const char* text) { put_bytes(stream, text, std::strlen(text)); }

// A way out while the line is drawn (Ctrl-C at a slow drive) erases it
// too, so the shell's prompt finds the line as the program left it.
constexpr char erase_drawn[] = "\0338\033[K";
void erase_on_the_way_out(void*) { host->write(console.error.fd, erase_drawn, sizeof erase_drawn - 1); }

}  // namespace

bool console_takes_progress() { return console.error.on_console; }

void console_progress(const char* text) {
  if (!console.error.on_console) return;
  bool line_was_open = console.line_open;
  bool error_line_was_open = console.error.line_open;
  dos_stream* written_before = console.last_written;
  flush_stream(stdout);
  flush_stream(stderr);
  put_raw(stderr, console.progress_drawn ? back_to_saved : save_cursor);
  put_raw(stderr, " ");
  put_raw(stderr, text);
  put_raw(stderr, erase_to_line_end);
  flush_stream(stderr);
  console.line_open = line_was_open;
  console.error.line_open = error_line_was_open;
  console.last_written = written_before;
  if (!console.progress_drawn) process_ending_undo(erase_on_the_way_out, nullptr);
  console.progress_drawn = true;
}

void console_progress_end() {
  if (!console.progress_drawn) return;
  bool line_was_open = console.line_open;
  bool error_line_was_open = console.error.line_open;
  dos_stream* written_before = console.last_written;
  put_raw(stderr, back_to_saved);
  put_raw(stderr, erase_to_line_end);
  flush_stream(stderr);
  console.line_open = line_was_open;
  console.error.line_open = error_line_was_open;
  console.last_written = written_before;
  console.progress_drawn = false;
  process_ending_withdraw(erase_on_the_way_out, nullptr);
}

void console_last_words(const char* text) {
  flush_stream(stdout);
  for (const char* at = text; *at != '\0'; ++at) put_text_byte(stderr, static_cast<unsigned char>(*at));
  flush_stream(stderr);
}

void console_say_notice(const char* text) {
  int saved_errno = errno;
  flush_stream(stdout);
  if (console.line_open) put_bytes(stderr, "\n", 1);
  put_bytes(stderr, "flopgen: ", 9);
  put_bytes(stderr, text, std::strlen(text));
  put_bytes(stderr, "\n", 1);
  flush_stream(stderr);
  errno = saved_errno;
}

}  // namespace flopgen
