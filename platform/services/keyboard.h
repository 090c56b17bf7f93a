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

}  // namespace flopgen
