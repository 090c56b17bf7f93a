// The store of a volume's file data not yet written (fat_data_store, in
// fat_volume.h): a diskette's files collect here and reach the medium as a
// few large writes, ahead of the FAT.
#pragma once

#include <cstdint>

namespace flopgen {

struct fat_volume;

constexpr std::uint32_t fat_no_slot = 0xFFFFFFFF;

// Puts count bytes at offset of cluster and on through the clusters after
// it on the medium; -1 (EIO) when the store had to be written out and the
// medium did not take it.
int fat_store_write(fat_volume* volume, std::uint32_t cluster, std::uint32_t offset, const std::uint8_t* bytes,
                    std::uint32_t count);
// Reads the same way, what the store holds over what the medium holds.
int fat_store_read(fat_volume* volume, std::uint32_t cluster, std::uint32_t offset, std::uint8_t* bytes,
                   std::uint32_t count);
void fat_store_mark_fresh(fat_volume* volume, std::uint32_t cluster);
// Writes the stored clusters in runs, a run of adjacent slots in one write.
int fat_store_write_out(fat_volume* volume);

// The store's clusters that fill whole writing units of the medium, where
// the data area has them: written ascending and dropped from the store;
// the rest waits for more, or for the flush.
int fat_store_write_out_finished(fat_volume* volume);

}  // namespace flopgen
