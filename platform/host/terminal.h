// Standard input as the keyboard: a terminal in single-key mode, or a script.
#pragma once

namespace flopgen {

bool console_input_is_terminal();
// Single keys, no echo, Enter as 13, Ctrl+C still interrupting; the terminal
// is put back as it was on every way out of the process.
void terminal_enter_key_mode();
void terminal_restore();
// A child command gets the terminal as it was found, and key mode returns
// when the child has ended.
void terminal_hand_to_child();
void terminal_take_back_from_child();

constexpr int console_no_byte = -1;      // nothing within the timeout
constexpr int console_end_of_input = -2; // the script or terminal has ended
// One byte of standard input: timeout_ms -1 waits as long as it takes
// (blocking, no processor use), 0 only looks.
int console_read_byte(int timeout_ms);

}  // namespace flopgen
