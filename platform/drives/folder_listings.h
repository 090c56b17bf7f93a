// The listings of a folder drive under way, each holding its folder open
// across its steps.
#pragma once

#include <string>

#include "platform/dos/dos.h"

namespace flopgen {

struct drive_set;

// The folder of a listing under way, held open across its steps.
struct held_listing {
  bool open;
  unsigned generation;  // of the folder index when it was opened
  bool read_afresh;     // a new listing reads its folder again
  std::string directory;
  int fd;
  bool at_root;
  bool on_drive;
};

// Enough for a listing nested in a listing and a copy's destination.
constexpr int held_listings = 4;

struct folder_listing_set {
  held_listing held[held_listings] = {};
  int next_held = 0;
};

// The next entry of the listing, or the DOS error code.
unsigned folder_listing_next(drive_set& drives, find_t* record);

// The held folder of the listing under way that path names a plain name
// in (path is the listed directory as written, with one name after), with
// *name that name and *on_drive the folder's; -1 when no listing holds it.
int folder_listing_holding(drive_set& drives, const char* path, const char** name, bool* on_drive);

// Every held folder closed: a listing left under way is done.
void folder_listings_let_go(drive_set& drives);

}  // namespace flopgen
