/*
 * Prepares keyboard input for both dialogues: 'y' (121) becomes 'Y' (89), and stale keys are
 * dropped.
 */
#include "dialogue/dialogue.h"
#include "platform/dos/dos.h"

namespace flopgen {

char answer_character(int key_code) {
  if (key_code >= 'a' && key_code <= 'z') key_code -= 32;
  return static_cast<char>(key_code);
}

void discard_waiting_keys() {
  while (_kbhit()) {
    _getch();
  }
}

}  // namespace flopgen
