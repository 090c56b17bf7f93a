// Mending a volume before the run's first change to it: FAT copies made
// equal to the first, lost chains freed, stray long-name pieces cleared, as
// fsck.fat does by itself. Anything worse is left alone and never written.
#pragma once

#include "platform/fat/fat_volume.h"

namespace flopgen {

// Whether the later FAT copies hold the first one's entries, where the
// cache holds them all (a diskette's system area read at mount).
void fat_compare_cached_copies(fat_volume* volume);
// Takes stock of a writable volume whose FAT and directories have just been
// counted: what to mend, or the damage that keeps it from being written.
void fat_survey_for_repair(fat_volume* volume);
// Makes the mends planned, once, before the first change; told as one piece
// of news.
void fat_repair_if_due(fat_volume* volume);

}  // namespace flopgen
