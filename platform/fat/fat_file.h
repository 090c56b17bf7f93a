// An open file on a FAT volume. Data goes to the medium as it is written,
// in runs of adjacent clusters; the FAT and the directory entry follow at
// close, so until then a crash costs at most the clusters just written.
#pragma once

#include <cstdint>

#include "platform/fat/fat_path.h"
#include "platform/fat/fat_table.h"

namespace flopgen {

struct fat_file {
  fat_volume* volume;
  std::uint32_t directory_cluster;  // of the directory holding its entry
  fat_entry entry;                  // as last read or stored
  std::uint32_t position;
  std::uint32_t cluster_total;  // clusters now in the chain
  std::uint32_t opened_total;   // clusters it had when opened
  std::uint32_t last_cluster;   // its tail, 0 when empty
  fat_chain_cursor cursor;
  bool writable;
  bool append;  // every write goes to the end
  bool changed;
};

// Opens the entry at location (which must name a file) for the handle.
int fat_file_open(const fat_location& location, bool writable, bool append, fat_file* file);
// Bytes read, 0 at the end, or -1 (errno EIO).
int fat_file_read(fat_file* file, void* buffer, std::uint32_t count);
// Bytes stored: fewer than asked when the medium fills (errno ENOSPC) or
// fails part-way (EIO); -1 with errno ENOSPC when nothing fits or EIO when
// the medium fails.
int fat_file_write(fat_file* file, const void* buffer, std::uint32_t count);
// Records the file in its directory entry and writes the volume out. The
// chain is first fitted to the size: clusters a failed write left past it
// are freed, and the size never promises more than the chain holds.
int fat_file_close(fat_file* file);

}  // namespace flopgen
