#include "dialogue/catalogue.h"
#include "dialogue/dialogue.h"
#include "platform/dos/dos.h"

namespace flopgen {

int check_key() {
  bool answer_taken = false;
  int result = 0;
  // Keys typed before the question is shown are not answers to it.
  discard_waiting_keys();
  while (!answer_taken) {
    printf(msgs[0]);
    _flushall();
    while (!_kbhit()) {
      _kbwait();
    }
    char answer = answer_character(_getche());
    if (answer == keys[0]) {
      result = 1;
      answer_taken = true;
    } else if (answer == keys[1]) {
      result = 0;
      answer_taken = true;
    }
  }
  printf("\n");
  return result;
}

}  // namespace flopgen
