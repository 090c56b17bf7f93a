// Directories searched and changed: the entry a name comes to, entries
// added, stored and deleted, each change kept true in the name index.
#pragma once

#include <cstdint>

#include "platform/fat/fat_entries.h"

namespace flopgen {

// The volume's stock taken first (fat_need_accounting); false (errno
// ENOENT) when first_cluster is no directory the volume knows.
bool fat_open_directory(fat_volume* volume, std::uint32_t first_cluster, fat_directory* directory);

// The entry a name comes to: by its short or long name, ignoring case and
// trailing dots and spaces, the name converted as fat_plan_name stores it;
// labels and the dot entries never match. 1 found, 0 not there, -1 unreadable.
int fat_find_entry(fat_directory* directory, const char* name, fat_entry* entry);

// A new entry for host_name (with a long name and alias where needed),
// size 0 and no clusters. 0, or -1 with errno: EINVAL for a name FAT cannot
// hold, EEXIST, ENOSPC when the directory is full, EIO.
int fat_add_entry(fat_directory* directory, const char* host_name, std::uint8_t attributes, fat_entry* entry);

// Writes the short entry's attributes, stamp, first cluster and size back.
int fat_store_entry(fat_directory* directory, const fat_entry& entry);
// Marks the entry and its long-name slots deleted.
int fat_delete_entry(fat_directory* directory, const fat_entry& entry);
// True when nothing but the dot entries is left (false also when unreadable).
bool fat_directory_is_empty(fat_directory* directory);

// The stamp now, for entries written now on the volume; its fixed time's when set.
void fat_stamp_now(const fat_volume* volume, std::uint32_t* date, std::uint32_t* time);

}  // namespace flopgen
