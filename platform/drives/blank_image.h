// A new image file: a blank diskette made under a temporary name beside it
// (".NAME.flopgen-XXXXXXXX"), written whole there by the run's cycle, and
// put in place when the drive lets it go, synced once before: no one sees
// it at its name half made, so nothing written to it needs a barrier. The
// temporary is locked while it is written and removed on every way out
// that runs no code of the drives (a signal, an abort); one that a kill
// left behind is removed by a later run that holds the image.
#pragma once

#include <csignal>
#include <cstddef>

#include "platform/dos/dos.h"
#include "platform/fat/fat_services.h"

namespace flopgen {

struct drive_set;

constexpr int blank_temporary_room = max_path_length + 1 + 32;

// The temporary a drive is writing: the ways out remove it, a signal
// handler's among them, for as long as it is held.
struct blank_in_making {
  char path[blank_temporary_room];
  volatile std::sig_atomic_t held;
};

// The image is at its name, but the host did not make the name last (its
// folder's sync failed): a crash may lose it, as a write fault may.
constexpr int blank_image_unsure = 1;

// 0 with *fd open for reading and writing on a blank diskette under the
// drive's temporary name for path, locked; -1 otherwise, with the drive's
// notice written to trouble (size bytes). The run's count of blanks goes
// up once the blank is begun; place.blanks_before is that count.
int blank_image_begin(drive_set& drives, int drive, const char* path, fat_medium_place place, bool verify, int* fd,
                      char* trouble, std::size_t size);

// Whether the drive holds a temporary it has not put in place.
bool blank_image_in_making(const drive_set& drives, int drive);

// The drive's temporary, open as fd, synced and put in place at path, its
// folder synced: 0; blank_image_unsure; -1 when its sync failed (it is put
// in place all the same, as far as it got) or it could not be put in place
// (it is removed: another file took the name meanwhile, which is never
// replaced). fd stays the caller's.
int blank_image_put_in_place(drive_set& drives, int drive, int fd, const char* path);

// Whether temporary is a name blank_image_begin gives beside path.
bool blank_image_is_temporary_of(const char* temporary, const char* path);

// Removes the temporaries beside path that no one is writing any more;
// true when another one is being written (by another run, or this one's
// other drive): the image is in use.
bool blank_image_sweep(const char* path);

}  // namespace flopgen
