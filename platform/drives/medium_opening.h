// Opening the medium behind a FAT drive and mounting its volume: a missing
// image made a blank diskette, the medium locked against other writers, one
// handed over by the run that started this one or kept since a child ran
// taken as it is, written media verified where the run asks it.
#pragma once

namespace flopgen {

struct drive_set;

// 0 with the drive's volume mounted from path; -1 (said) when it cannot be.
int drive_mount_medium(drive_set& drives, int drive, const char* path);

}  // namespace flopgen
