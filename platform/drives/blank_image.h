// A new image file: a blank diskette written whole under a temporary name
// beside it (".NAME.flopgen-XXXXXXXX") and then put in place, so a failure
// or a kill never leaves half an image at the name. The temporary is
// locked while it is written and removed on every way out that can run
// code; one that a kill left behind is removed by a later run that holds
// the image.
#pragma once

#include <csignal>
#include <cstddef>

#include "platform/dos/dos.h"
#include "platform/fat/fat_services.h"

namespace flopgen {

struct drive_set;

constexpr int blank_temporary_room = max_path_length + 1 + 32;

// The temporary the run is writing: the ways out remove it, a signal
// handler's among them, for as long as it is held.
struct blank_in_making {
  char path[blank_temporary_room];
  volatile std::sig_atomic_t held;
};

// The image is at its name, but the host did not make the name last (its
// folder's sync failed): a crash may lose it, as a write fault may.
constexpr int blank_image_unsure = 1;

// 0 when path holds an image now: this one, or one another program put
// there meanwhile, which is never replaced, its folder synced. -1 otherwise,
// with the drive's notice written to trouble (size bytes); or
// blank_image_unsure. The run's count of blanks goes up once the blank is
// begun; place.blanks_before is that count.
int blank_image_place(drive_set& drives, const char* path, fat_medium_place place, bool verify, char* trouble,
                      std::size_t size);

// Removes the temporaries beside path that no one is writing any more.
void blank_image_sweep(const char* path);

}  // namespace flopgen
