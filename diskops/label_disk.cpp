// Labels the diskette through the LABEL command; a failure only warns, and
// only the first time in a run.
#include "diskops/diskops.h"
#include "dialogue/catalogue.h"
#include "platform/dos/dos.h"

namespace flopgen {

namespace {

// The run has warned that LABEL failed.
int label_warned = 0;

}  // namespace

void label_disk_reset() { label_warned = 0; }

int label_disk(const char* drive, const char* label) {
  char argument[84];
  _snprintf(argument, sizeof argument, "%c:%s", drive[0], label);
  int result = _spawnlp(_P_WAIT, "LABEL", "LABEL", argument, nullptr);
  if (result != 0 && label_warned == 0) {
    printf(eng_msgs[23]);
    label_warned = 1;
  }
  return result;
}

}  // namespace flopgen
