// The order a directory's changes reach the medium in. A long name may
// cross a sector boundary, and a sector is the most a cut keeps whole, so
// its pieces and their entry cannot land together: a name made goes out
// from its entry's sector back to its first piece, a name let go from its
// first piece on to its entry, a sync between the sectors, so a cut leaves
// at worst an entry seen under its short name. A slot let go goes out
// before a name made in it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_entries.h"

namespace flopgen {

// Remembers that the slots [first, last] of the directory, a chain of
// pieces and their entry, were made (or let go) in the cache.
void fat_note_chain(fat_directory* directory, std::uint32_t first, std::uint32_t last, bool created);

// Writes the dirty directory sectors given (ascending) in as many stages
// as their chains need, each synced before the next: a slot's change goes
// out in its stage, until then the sector holds what the medium held.
// Adjacent sectors of a stage go in one request, and a sector that two
// stages change goes out once, at the later, where no change of its is
// one another sector's relies on before then. The requests and barriers
// go through the joiner of the write-out (fat_cache.h).
int fat_write_directories(fat_volume* volume, const std::vector<std::uint32_t>& sectors, fat_request_joiner* joiner);

}  // namespace flopgen
