/*
 * Gives a drive's state by reference, unchecked: callers must pass 0 to 25.
 */
#include "platform/drives/drive_table.h"

#include "platform/drives/drive_set.h"

namespace flopgen {

drive_state& drive_at(drive_set& drives, int drive) { return drives.table[drive]; }

}  // namespace flopgen
