// The console side of the streams, for the platform's own use: a sink
// that formats, converts and keeps what was shown, below the services
// that write to it.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/dos/dos.h"

namespace flopgen {

// Chooses UTF-8 or raw code page 437 bytes for catalogue text; once, at start.
void console_output_start(bool utf8);
// What is buffered goes out, and the streams are as at process start: no
// line open, raw bytes, no console known until console_output_start.
void console_reset();
// The program's own output: format with args, as printf formats it,
// written out at once where the stream is a console.
void console_print(dos_stream* stream, const char* format, va_list* args);
// What the stream holds goes out: 0, or -1 once some of its output so far
// could not be written.
int console_flush(dos_stream* stream);
void console_flush_all();
// Echo of a key read with _getche: its code page 437 character, as shown on
// a PC screen (controls but CR, LF, BS, BEL and TAB as glyphs in UTF-8); a 0
// shows nothing, as the first half of a two-code key has no character.
void console_echo_key(int code);
// The streams now lead to a console whose line is fresh.
void console_line_start();
// At exit: a line left open on a terminal gets its line end, so the
// shell's prompt starts a line of its own; a pipe or a file keeps exactly
// what was written.
void console_end_open_line();
// Why output written so far did not all reach standard output (or, with
// *on_error_stream, standard error), or 0 when it did.
int console_output_lost(bool* on_error_stream);
// A transient line on standard error where it is a terminal, for a long
// wait: drawn after what the line holds, redrawn in place at each call,
// and erased by console_progress_end, leaving the line as it was. Nothing
// at all when standard error is not a terminal.
void console_progress(const char* text);
// Whether a transient line would be shown at all.
bool console_takes_progress();
void console_progress_end();
// A notice's line: "flopgen: " and text on standard error, after what the
// program printed so far, on a line of its own when that output left the
// line open (on either stream: for an operator both are one console).
void console_say_notice(const char* text);
// The line of the program's output that a key now awaited answers, as
// shown and without the blanks around it; "" when nothing was shown. The
// open line, or the last one ended; where that line is indented (a menu's
// next choices), the first line of its block.
std::string console_question_line();
// Whether the last byte the program gave either stream was no line end.
bool console_line_is_open();
// A catalogue text on standard error as the process ends, after what
// standard output holds: nothing else is done then.
void console_last_words(const char* text);

}  // namespace flopgen
