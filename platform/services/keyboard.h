// The keyboard behind _kbhit, _getch, _getche and _kbwait.
#pragma once

namespace flopgen {

// Once, at start, before any key is read. A terminal on standard input is
// put in single-key mode and read as typed, UTF-8 characters being one key
// each when utf8 is set; anything else is a script of keys, one byte each,
// a key being typed only when the program waits for one.
void keyboard_start(bool utf8);
// Nothing typed waits and nothing is read ahead, as at process start; the
// terminal's mode is left as it is (every way out puts it back).
void keyboard_reset();

// Whether the keys come from a terminal, where an operator sees what is asked.
bool keyboard_at_terminal();
// For a question the platform asks itself (a diskette's trouble): keys
// typed before it was shown are thrown away, and the next is read without
// the drives letting go of their media, as a wait of the program's has
// them do. A two-code key gives -1. The input ending ends the run, said.
void keyboard_discard_typed();
int keyboard_platform_key();

}  // namespace flopgen
