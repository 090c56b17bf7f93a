// The drives' one face: what the layers above call of the host objects
// behind drive letters (FLOPGEN_DRIVE_A ... _Z): folders, FAT images and
// devices, and changers of images. Each call takes the run's drive_set
// (drive_set.h), which the run state holds; the service calls reach the
// drives through the table of operations (drive_ops.h). What a setting
// names is in drive_settings.h, what a medium is in medium_probe.h, the
// walk of a DOS path on the host in host_tree.h: all of them part of this
// face, included here.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/drive_faults.h"
#include "platform/drives/drive_settings.h"
#include "platform/drives/host_tree.h"
#include "platform/drives/medium_probe.h"

namespace flopgen {

struct drive_set;
struct drive_place;

// The drive a DOS path names (0 for A:), or -1 for a host path.
int drive_of_path(const char* dos_path);

// True when the drive is set to something other than an existing folder:
// its calls go to the FAT driver.
bool drive_is_fat(drive_set& drives, int drive);

// The volume label of the FAT volume in drive (11 bytes, space-padded):
// the root's label entry replaced or made, and the boot sector's field.
int drive_set_label(drive_set& drives, int drive, const unsigned char* label);

// The program as it was started (its host path), whose folder and layout
// no folder drive may be. Before this no folder is refused; with an empty
// path the program's folder and its layout are not known, and only the
// root, the home and the current folder's holders are.
void layout_guard_serve(drive_set& drives, const char* host_program_path);

// Before the operator is first asked to go on: what the wipe will empty on
// the drive the program named ("a", "B:"), or why a folder may not be a
// drive. Said once per drive and run; it reads the drive and changes
// nothing on it.
void announce_drive(drive_set& drives, const char* drive);

// Each call that writes out returns 0, or -1 at a medium's write fault
// (said, and marked on the drive and the run), going no further than the
// drive that failed: the service that called decides whether the run
// ends. A medium that failed is let go without another write.

// The program waits for a key: a FAT drive used since its medium went in
// is written out and let go, as the operator may swap the diskette now, and
// a changer drive gets its next medium.
int drives_key_wait(drive_set& drives);

// Everything written goes to the media: the program saw all of a disk
// directory, or reports a failure.
// The program has seen every file of a disk directory: all of it goes
// out, and a new image is put at its name, synced, before it says so.
int drives_diskette_copied(drive_set& drives);
int drives_write_out(drive_set& drives);
// While the program reports progress: a device takes the file data that
// fills whole writing units, and nothing else.
int drives_write_out_progress(drive_set& drives);

// Whether a device's line could be shown now (standard error a terminal):
// only then is a host folder's listing worth telling.
bool drives_show_progress(drive_set& drives);
// The files a listing of a host folder holds, by size: a device's line
// counts what its diskette's copy writes against them, since the last key
// wait.
void drives_listed_from_host(drive_set& drives, const std::vector<long long>& sizes);

// A command is about to start: everything written goes to the media, and
// what it finds in its environment beside the program's own is added to
// settings: "FLOPGEN_DRIVE_X=medium" for each changer drive, so the child
// sees the medium now in the drive (every '%' doubled, so it names that
// one file), and "FLOPGEN_MEDIUM_FD_X=n" for each medium held, made
// inheritable so the child may write it while this program holds it,
// with "FLOPGEN_MEDIUM_HELD_X=n", a memory file holding what the volume
// holds of its system area, so the child need not read it.
int drives_child_start(drive_set& drives, std::vector<std::string>* settings);
// The command ended: the media are taken back, what it may have written
// on each is read afresh (the boot sector and the root from the copy of
// the system area where the command returned it), and a label it left
// apart on one is mended and written out.
int drives_child_end(drive_set& drives);
// A command handed the medium (LABEL) is done with the drive: what it
// holds goes out, and the copy of the system area taken with the medium
// gets the boot sector and the root as the medium now holds them. The
// copy's descriptor, for fat_mark_held_area once the medium is let go
// with nothing failed, or -1 when there is none to return (or the
// write-out failed: the drive's write fault, which drives_close returns).
int drives_return_held_area(drive_set& drives, int drive);

// At exit: every medium written out and closed (one that failed is let go
// unwritten); -1 when a medium did not take what was written, now or at an
// earlier write-out (each said once). The drives are then as at the run's
// start, but for their last trouble.
int drives_close(drive_set& drives);
// Whether a medium failed in this run, as drives_close will return it.
bool drives_write_faulted(const drive_set& drives);

// The diskette trouble (drive_faults.h) the calls since the last take or
// forget met, the last of it; taken, it is forgotten.
drive_fault drives_take_fault(drive_set& drives);
void drives_forget_fault(drive_set& drives);
// A change the services refused at place because the medium takes none:
// the diskette's write protection, where it is one.
void drives_note_refused_change(const drive_place& place);
// The operator asks to try again after fault: a medium missing or
// refusing writing is opened again, one that failed a write is written
// again. 0 when the drive is ready for the call; -1 when it is not yet,
// or holds another diskette than the one this cycle began on (let go
// unwritten, said once).
int drives_retry(drive_set& drives, const drive_fault& fault);

// A medium's room ran out while a write stored part of what was asked:
// said once per drive and run (nothing for -1).
void drives_tell_full(drive_set& drives, int drive);

// For a program that reports on its own: nothing the drives say is
// printed, and why a drive could not be used is kept (drives_last_trouble,
// "" when nothing went wrong).
void drives_keep_quiet(drive_set& drives);
const char* drives_last_trouble(const drive_set& drives);

}  // namespace flopgen
