/*
 * Returns the dialogue and label layers to their state before a run.
 */
#include "driver/core_reset.h"

#include "dialogue/catalogue.h"
#include "diskops/diskops.h"

namespace flopgen {

void core_reset() {
  catalogue_reset();
  label_disk_reset();
}

}  // namespace flopgen
