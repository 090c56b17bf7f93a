// A device's directories read ahead of the walk that takes stock of them:
// each directory's sectors are learnt as its parent is read, and read in
// runs of adjacent sectors in one sweep of the head, not one sector per
// request in the order the tree is walked.
#pragma once

namespace flopgen {

struct fat_volume;

// Puts every directory sector the tree reaches into the cache, where the
// medium is a device; a read that fails leaves its sectors to the walk,
// which notes them as damage.
void fat_read_directories_ahead(fat_volume* volume);

}  // namespace flopgen
