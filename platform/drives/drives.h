// The host objects behind drive letters (FLOPGEN_DRIVE_A ... _Z): folders,
// FAT images and devices, and changers of images.
#pragma once

#include "platform/dos/dos.h"
#include "platform/dos/run_events.h"
#include "platform/drives/drive_settings.h"

namespace flopgen {

// The drive a DOS path names (0 for A:), or -1 for a host path.
int drive_of_path(const char* dos_path);

// True when the drive is set to something other than an existing folder:
// its calls go to the FAT driver.
bool drive_is_fat(int drive);

// The volume label of the FAT volume in drive (11 bytes, space-padded):
// the root's label entry replaced or made, and the boot sector's field.
int fat_set_label(int drive, const unsigned char* label);

// The program waits for a key: a FAT drive used since its medium went in
// is written out and let go, as the operator may swap the diskette now, and
// a changer drive gets its next medium.
void drives_key_wait();

// Everything written goes to the media, before a child command looks.
void drives_write_out();
// While the program reports progress: a device takes the file data that
// fills whole writing units, and nothing else.
void drives_write_out_progress();
// What each run event asks of the drives; start-up connects it.
int drives_meet_run_event(run_event event);
// After a child command: media are read afresh on their next use.
void drives_reread();
// At exit: every medium written out and closed; -1 when a medium did not
// take what was written, now or at an earlier write-out (each said once).
int drives_close();

// For a program that reports on its own: why a drive could not be used is
// kept (drives_last_trouble, "" when nothing went wrong), not printed.
void drives_keep_quiet();
const char* drives_last_trouble();

// "FLOPGEN_DRIVE_X=medium" for each changer drive, so a child sees the
// medium now in the drive (every '%' doubled, so it names that one file),
// and "FLOPGEN_MEDIUM_FD_X=n" for each medium held, made inheritable so the
// child may write it while this program holds it; the list ends with a
// null pointer. drives_child_done, once the child ended, takes the media back.
const char* const* drives_child_settings();
void drives_child_done();

}  // namespace flopgen
