#include "platform/drives/drive_table.h"

namespace flopgen {

namespace {

drive_state drives[drive_letters];

}  // namespace

drive_state& drive_at(int drive) { return drives[drive]; }

int drive_number(const drive_state& state) { return static_cast<int>(&state - drives); }

void drive_table_reset() {
  for (drive_state& state : drives) {
    state.medium = 0;
    state.accessed = false;
    state.inheritance_looked_at = false;
    state.unusable = false;
    state.faulted = false;
    state.used.clear();
  }
}

}  // namespace flopgen
