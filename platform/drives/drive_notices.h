// What the drives say to the operator, through the notices service, each
// in its scope: a drive's trouble and its write fault once per drive and
// run (and kept for a program that reports on its own), each kind of room
// running out once per drive and run, a blank diskette made once per drive
// and run, what a wipe will empty once per drive and run, the driver's
// news of a volume once per medium (not again when it is read afresh after
// a command), a name refused once per name and run.
#pragma once

#include "platform/fat/fat_news.h"

namespace flopgen {

// shown: what the operator set or the medium's path.
void drive_explain(int drive, const char* shown, const char* why);
// True the first time in the run.
bool drive_tell_write_fault(int drive, const char* path);
void drive_tell_blank(int drive, const char* path);
// What the wipe will empty on the drive, once per drive and run.
void drive_tell_wipe(int drive, const char* shown, const char* what);
// What the FAT driver told of the volume mounted from path.
void drive_tell_volume_news(int drive, const char* path, fat_news news, const char* text);

// Room ran out on a drive: its root has no free entry, or its medium no
// free cluster. Each is said once per drive and run (nothing for -1).
void drives_tell_root_full(int drive);
void drives_tell_full(int drive);

// The last trouble explained or write fault, "" when nothing went wrong.
const char* drive_last_trouble();

// What was said of the drives in this run is forgotten.
void drive_notices_forget();

}  // namespace flopgen
