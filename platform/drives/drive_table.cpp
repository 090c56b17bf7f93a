#include "platform/drives/drive_table.h"

namespace flopgen {

namespace {

struct drive_table {
  drive_state drives[drive_letters];
  unsigned blanks_made;
};

drive_table table;

}  // namespace

drive_state& drive_at(int drive) { return table.drives[drive]; }

int drive_number(const drive_state& state) { return static_cast<int>(&state - table.drives); }

unsigned& drives_blanks_made() { return table.blanks_made; }

void drive_table_reset() {
  table.blanks_made = 0;
  for (drive_state& state : table.drives) {
    state.medium = 0;
    state.accessed = false;
    state.inheritance_looked_at = false;
    state.unusable = false;
    state.faulted = false;
    state.used.clear();
  }
}

}  // namespace flopgen
