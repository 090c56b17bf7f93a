/*
 * Repeats the language question until a key matches, then switches texts and answer letters
 * together. select_language upper-cases the key and choose_language looks it up: 'f' becomes 'F',
 * matches eng_keys[3] and selects the French pair.
 */
#include "dialogue/catalogue.h"
#include "dialogue/dialogue.h"
#include "platform/dos/dos.h"

namespace flopgen {

namespace {

struct language_choice {
  int key_position;
  const char* const* messages;
  const char* answer_keys;
};

// Tried in this order against the language letters of eng_keys.
constexpr language_choice language_choices[] = {
    {2, eng_msgs, eng_keys},
    {3, fra_msgs, fra_keys},
    {4, deu_msgs, deu_keys},
    {5, esp_msgs, esp_keys},
};

bool choose_language(char answer) {
  for (const language_choice& choice : language_choices) {
    if (answer == eng_keys[choice.key_position]) {
      msgs = choice.messages;
      keys = choice.answer_keys;
      return true;
    }
  }
  return false;
}

}  // namespace

void select_language() {
  bool answer_taken = false;
  while (!answer_taken) {
    printf(eng_msgs[21]);
    _flushall();
    // Drained on every pass, after the menu is printed, so keys typed earlier cannot choose a
    // language.
    discard_waiting_keys();
    while (!_kbhit()) {
      _kbwait();
    }
    answer_taken = choose_language(answer_character(_getche()));
  }
  printf("\n");
}

}  // namespace flopgen
