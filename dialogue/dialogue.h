// The two keyboard dialogues.
#pragma once

namespace flopgen {

// Asks for the language until one is chosen; sets msgs and keys.
void select_language();
// Asks whether to go on: 1 for the yes letter, 0 for the no letter.
int check_key();

// The key code upper-cased for comparison: a to z only, never 0x80-0xFF.
char answer_character(int key_code);
// Throws away every key already waiting.
void discard_waiting_keys();

}  // namespace flopgen
