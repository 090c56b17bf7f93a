// The driver's own state between volumes, put back for a new run.
#include "platform/fat/fat_boot.h"
#include "platform/fat/fat_sanity.h"
#include "platform/fat/fat_services.h"

namespace flopgen {

void fat_reset() {
  fat_boot_reset();
  fat_sanity_reset();
}

}  // namespace flopgen
