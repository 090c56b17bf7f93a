// What the drives say to the operator, through the run's notice book, each
// in its scope: a drive's trouble and its write fault once per drive and
// run (and kept for a program that reports on its own), each kind of room
// running out once per drive and run, a blank diskette made once per drive
// and run, what a wipe will empty once per drive and run, the driver's
// news of a volume once per medium (not again when it is read afresh after
// a command), a name refused once per name and run.
#pragma once

#include "platform/fat/fat_news.h"

namespace flopgen {

struct drive_set;

// shown: what the operator set or the medium's path.
void drive_explain(drive_set& drives, int drive, const char* shown, const char* why);
// True the first time in the run.
bool drive_tell_write_fault(drive_set& drives, int drive, const char* path);
void drive_tell_blank(drive_set& drives, int drive, const char* path);
// After a Retry the drive holds another diskette than the one this disk
// began on, which is not written: once per drive and run.
void drive_tell_other_diskette(drive_set& drives, int drive, const char* path);
// What the wipe will empty on the drive, once per drive and run.
void drive_tell_wipe(drive_set& drives, int drive, const char* shown, const char* what);
// What the FAT driver told of the volume mounted from path.
void drive_tell_volume_news(drive_set& drives, int drive, const char* path, fat_news news, const char* text);

// The drive's root has no free entry, said once per drive and run (nothing
// for -1); a full medium is drives_tell_full (drives.h).
void drives_tell_root_full(drive_set& drives, int drive);

// What was said of the drives is forgotten: the drives are used afresh.
void drive_notices_forget(drive_set& drives);

}  // namespace flopgen
