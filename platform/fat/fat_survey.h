// What a repair must mend, or the damage that keeps a volume from being
// written, found as the volume is first taken stock of (fat_repair.h mends
// it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace flopgen {

struct fat_volume;
struct fat_directory;

// Keeps the volume from being written, for this reason, unless an earlier
// one already does.
void fat_note_damage(fat_volume* volume, const char* why);
// The directory cannot be read at slot: damage, naming the sector.
void fat_note_unreadable_directory(fat_directory* directory, std::uint32_t slot);

// The line that says the volume's damage and what to do about it.
void fat_damage_text(const fat_volume* volume, char* text, std::size_t size);

// Whether the later FAT copies hold the first one's entries, where the
// cache holds them all (a diskette's system area read at mount).
void fat_compare_cached_copies(fat_volume* volume);
// Takes stock of a writable volume whose FAT and directories have just been
// counted: what to mend, or the damage that keeps it from being written.
void fat_survey_for_repair(fat_volume* volume);

}  // namespace flopgen
