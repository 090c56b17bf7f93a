// Set once by select_language(); null until then so a premature use shows.
#include "dialogue/catalogue.h"

namespace flopgen {

const char* const* msgs = nullptr;
const char* keys = nullptr;

void catalogue_reset() {
  msgs = nullptr;
  keys = nullptr;
}

}  // namespace flopgen
