// What a volume knows of its clusters beyond the FAT's entries: how many
// are free, how many entries and links name each, which hold directories
// and which entry owns each directory. Taken stock of on first need, from
// the whole FAT and every directory (a mount reads only what its checks
// and a label change need), and kept true as clusters are handed out and
// let go.
#pragma once

#include <cstdint>

namespace flopgen {

struct fat_volume;
struct fat_entry;

// The free count, the references and the directory index, taken from the
// whole FAT and every directory on first need, and the survey for repair
// of a writable volume.
void fat_need_accounting(fat_volume* volume);
// The free clusters, with every link of the FAT noted as a reference and
// the pointed-into clusters marked, from one pass over the table.
std::uint32_t fat_count_table(fat_volume* volume);
// Learns every directory's owner and chain, as the volume is taken stock of.
void fat_index_directories(fat_volume* volume);
// Whether the subdirectory entry at slot of parent is the one that owns
// the directory it names (so loops and cross-links are never entered).
bool fat_owns_directory(const fat_volume* volume, std::uint32_t parent, const fat_entry& entry);

bool fat_is_directory_cluster(fat_volume* volume, std::uint32_t cluster);
// Whether another entry or link names a cluster of the chain from first
// (length clusters long): a cluster linked on at its end would be in that
// one's chain too, so such a chain is never grown.
bool fat_chain_is_shared(fat_volume* volume, std::uint32_t first, std::uint32_t length);

// A free cluster, marked end of chain and linked after `after` (0: none);
// 0 when the medium is full.
std::uint32_t fat_allocate_after(fat_volume* volume, std::uint32_t after);
// Up to wanted clusters, each allocated as fat_allocate_after would and
// marked fresh in the store, the first linked after `after`: how many, the
// first and last in *first and *last. Fewer when the medium fills or fails.
std::uint32_t fat_allocate_fresh_run(fat_volume* volume, std::uint32_t after, std::uint32_t wanted,
                                     std::uint32_t* first, std::uint32_t* last);
// Frees the chain from first at the next flush, after the directory change
// that let go of first (an entry, or the link to it) has been written. The
// chain stops at a cluster that another entry or link still names, and a
// file's chain where it runs into a directory's clusters.
void fat_free_chain_later(fat_volume* volume, std::uint32_t first, bool of_directory);

}  // namespace flopgen
