// The host objects behind drive letters (FLOPGEN_DRIVE_A ... _Z): folders,
// FAT images and devices, and changers of images.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/dos.h"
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

// Each call that writes out returns 0, or -1 at a medium's write fault
// (said, and marked on the drive and the run), going no further than the
// drive that failed: the service that called decides whether the run
// ends. A medium that failed is let go without another write.

// The program waits for a key: a FAT drive used since its medium went in
// is written out and let go, as the operator may swap the diskette now, and
// a changer drive gets its next medium.
int drives_key_wait();

// Everything written goes to the media: the program saw all of a disk
// directory, or reports a failure.
int drives_write_out();
// While the program reports progress: a device takes the file data that
// fills whole writing units, and nothing else.
int drives_write_out_progress();

// A command is about to start: everything written goes to the media, and
// what it finds in its environment beside the program's own is added to
// settings: "FLOPGEN_DRIVE_X=medium" for each changer drive, so the child
// sees the medium now in the drive (every '%' doubled, so it names that
// one file), and "FLOPGEN_MEDIUM_FD_X=n" for each medium held, made
// inheritable so the child may write it while this program holds it.
int drives_child_start(std::vector<std::string>* settings);
// The command ended: the media are taken back, what it may have written
// on each is read afresh, and a label it left apart on one is mended and
// written out.
int drives_child_end();

// At exit: every medium written out and closed (one that failed is let go
// unwritten); -1 when a medium did not take what was written, now or at an
// earlier write-out (each said once).
int drives_close();
// Whether a medium failed in this run, as drives_close will return it.
bool drives_write_faulted();

// For a program that reports on its own: why a drive could not be used is
// kept (drives_last_trouble, "" when nothing went wrong), not printed.
void drives_keep_quiet();
const char* drives_last_trouble();

}  // namespace flopgen
