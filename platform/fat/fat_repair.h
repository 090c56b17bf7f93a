// Mending a volume before the run's first change to it: FAT copies made
// equal to the first, lost chains freed, stray long-name pieces cleared, as
// fsck.fat does by itself. Anything worse is left alone and never written.
#pragma once

namespace flopgen {

struct fat_volume;

// Makes the mends planned, once, before the first change; told as one piece
// of news.
void fat_repair_if_due(fat_volume* volume);

}  // namespace flopgen
