// The listings of a folder drive under way, each holding its folder open
// across its steps.
#pragma once

#include "platform/dos/dos.h"

namespace flopgen {

// The next entry of the listing, or the DOS error code.
unsigned folder_listing_next(find_t* record);

// The held folder of the listing under way that path names a plain name
// in (path is the listed directory as written, with one name after), with
// *name that name and *on_drive the folder's; -1 when no listing holds it.
int folder_listing_holding(const char* path, const char** name, bool* on_drive);

// Every held folder closed: a listing left under way is done.
void folder_listings_let_go();

}  // namespace flopgen
