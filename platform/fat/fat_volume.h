// A FAT12 or FAT16 volume on an image file or a block device. The FAT and
// the directories are read into a sector cache and kept there; file data
// collects in a store of clusters. fat_flush writes what changed in the
// order that keeps a crash harmless: the data and the zeros of new
// directory clusters, then the FAT entries that allocate them, then the
// directory sectors that name them, then the frees those entries let go.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_services.h"

namespace flopgen {

struct fat_name_indexes;

struct fat_geometry {
  std::uint32_t bytes_per_sector;
  std::uint32_t sectors_per_cluster;
  std::uint32_t reserved_sectors;
  std::uint32_t fat_count;
  std::uint32_t root_entry_count;
  std::uint32_t total_sectors;
  std::uint32_t sectors_per_fat;
  std::uint8_t media;
  int fat_bits;  // 12 or 16
  std::uint32_t root_first_sector;
  std::uint32_t root_sector_count;
  std::uint32_t data_first_sector;
  std::uint32_t cluster_count;  // valid clusters are 2 .. cluster_count + 1
  std::uint32_t bytes_per_cluster;
  // A device's writing unit, in sectors: a diskette's cylinder (sectors per
  // track times heads, as the boot sector gives them), so a request starts
  // and ends where the head steps anyway.
  std::uint32_t unit_sectors;
};

struct fat_cached_sector {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t dirty_from;  // dirty byte span [from, to); empty when equal
  std::uint32_t dirty_to;
  // Holds a directory cluster the FAT does not link yet: it goes out with
  // the data, before the link, so the directory never shows old bytes.
  bool before_table;
};

// File data not yet on the medium, cluster by cluster, in an arena taken
// on first use; a cluster's slot follows the last one, so a file written
// in order lies in one piece and goes out in one write.
struct fat_data_store {
  std::unique_ptr<std::uint8_t[]> arena;
  std::uint32_t slot_count;  // what the arena holds; reaching it writes the data out
  std::uint32_t used_slots;
  std::vector<std::uint32_t> slot_of_cluster;  // by cluster; fat_no_slot when not stored
  std::vector<std::uint32_t> cluster_of_slot;
  // Clusters handed to a file since they were last written, whose bytes on
  // the medium mean nothing: their slots start as zeros, not as a read.
  std::vector<bool> fresh;
};

// What the volume knows of one subdirectory: the entry that owns it and
// how many clusters its chain may be followed for. A directory reached
// any other way (a loop, a cross-link) is not entered.
struct fat_directory_record {
  std::uint32_t parent_cluster;  // 0: the root
  std::uint32_t slot;            // its entry's slot in the parent
  std::uint32_t chain_length;
};

// What the run's first change to a volume mends before it, found when the
// volume is first taken stock of: what a cut during an earlier write-out
// leaves, and what fsck.fat mends by itself.
struct fat_repair_plan {
  bool due;
  int copies_differ;  // -1: not known yet
  std::vector<std::uint32_t> lost_clusters;  // allocated, and no entry reaches them
  // Long-name pieces that end in no entry of theirs: directory (0 the root) and slot.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stray_pieces;
};

struct fat_volume {
  int fd;
  bool writable;
  bool is_device;
  // Each write is read back from the medium itself and compared, as DOS's
  // VERIFY does: a weak sector can take a write and not hold it.
  bool verify;
  fat_write_watcher watcher;  // null: none
  void* watcher_context;
  fat_geometry geometry;
  std::map<std::uint32_t, fat_cached_sector> cache;
  std::uint32_t last_sector;         // the sector fat_sector gave last, as a shortcut
  fat_cached_sector* last_cached;    // null when there is none
  std::vector<std::uint32_t> pending_frees;  // clusters to free after the next directory write
  std::unordered_map<std::uint32_t, fat_directory_record> directories;
  // Clusters of directory chains: a damaged file chain that runs into one
  // is cut there, so freeing or writing the file never touches a directory.
  std::vector<bool> directory_clusters;
  // Free clusters that a damaged chain still points into, or that a live
  // entry names as its first: handing one out would make two files share
  // it, so the allocator passes them over until the volume is let go.
  std::vector<bool> pointed_into;
  std::uint32_t free_clusters;
  std::uint32_t next_free_hint;
  int open_files;
  bool detached;   // let go by its drive; unmounted when its last file closes
  bool unsynced;   // written since the last barrier
  bool write_failed;  // the last write-out failed; what it left is still pending
  fat_data_store store;
  // How many entries (as their first cluster) and links of the FAT name
  // each cluster, up to 255, which is kept for good: a chain being freed
  // stops at a cluster something else still names.
  std::vector<std::uint8_t> references;
  std::unique_ptr<fat_name_indexes> name_indexes;  // fat_name_index.h; null until a name is first looked up
  // Clusters allocated since the FAT was last written, and the first FAT's
  // sectors (by index) where a chain the medium holds was linked on to one
  // of them: those go out after the rest, so a cut never leaves a chain
  // running into a cluster the medium holds free.
  std::vector<bool> allocated_unwritten;
  std::set<std::uint32_t> link_sectors;
  fat_repair_plan repair;
  // Damaged past what a repair may mend (two chains in one cluster, a chain
  // into a free or bad cluster): never written, and why.
  bool damaged;
  char damage[96];
  fat_news_teller teller;  // null: none
  void* teller_context;
};

constexpr std::uint32_t fat_end_of_chain = 0xFFFFFFFF;

// ---- boot sector ---------------------------------------------------------

// Fills geometry from a boot sector read off a medium of medium_bytes;
// false when it holds no FAT12/FAT16 volume this driver trusts.
bool fat_read_geometry(const std::uint8_t* boot, long long medium_bytes, fat_geometry* geometry);

std::uint32_t fat_new_volume_serial();
// Puts the 11 bytes of label into the boot sector's field; false, with
// nothing written, when the sector has no extended block to hold it.
bool fat_put_boot_label(std::uint8_t* boot, const std::uint8_t* label);

// ---- sector cache --------------------------------------------------------

// Where an absolute sector starts on the medium.
long long fat_sector_offset(const fat_volume* volume, std::uint32_t sector);
// The cached bytes of an absolute sector, read in on first use; null when
// the sector is outside the volume or cannot be read.
std::uint8_t* fat_sector(fat_volume* volume, std::uint32_t sector);
// Reads up to count sectors from first into the cache in few large reads,
// keeping what is cached already; the medium is read sector by sector
// otherwise, which costs a call each.
void fat_read_ahead(fat_volume* volume, std::uint32_t first, std::uint32_t count);
void fat_mark_dirty(fat_volume* volume, std::uint32_t sector, std::uint32_t from, std::uint32_t to);
// Drops cached sectors in [first, first + count), clean or not.
void fat_forget_sectors(fat_volume* volume, std::uint32_t first, std::uint32_t count);
// Puts a sector of zeros in the cache, to reach the medium before the FAT.
int fat_zero_sector(fat_volume* volume, std::uint32_t sector);

// ---- data store -------------------------------------------------------

constexpr std::uint32_t fat_no_slot = 0xFFFFFFFF;
// The store's size, in bytes: a 1.44 MB diskette's data whole.
constexpr std::uint32_t fat_store_bytes = 1536 * 1024;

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

// How writes reach one medium. On a device: whole sectors straight to it
// in ascending requests that end at unit boundaries, several units at most
// (the largest command a USB floppy drive takes), and one unit each when
// each is read back right after it was written.
struct fat_medium_writer {
  int fd;
  bool is_device;
  bool verify;
  std::uint32_t unit_bytes;
  fat_write_watcher watcher = nullptr;  // told each request's bytes once taken
  void* watcher_context = nullptr;
};
constexpr std::uint32_t fat_largest_request = 120 * 1024;
int fat_write_medium(const fat_medium_writer& medium, long long offset, const void* bytes, std::uint32_t count);
// One read of a medium: a device straight from it (the driver keeps its
// own copy, and the host's read-ahead would spend revolutions on sectors
// nobody asked for), an image through the host's cache. As read_at.
long fat_read_medium(int fd, bool is_device, void* buffer, std::size_t count, long long offset);
// What was written is on the medium before anything after it is written;
// -1 (EIO) when the medium says it is not.
int fat_sync_medium(int fd);
// The writing unit a boot sector's geometry gives.
std::uint32_t fat_unit_sectors(std::uint32_t sectors_per_track, std::uint32_t heads, std::uint32_t bytes_per_sector);

// Positioned transfers checked to stay inside the volume, through
// fat_read_medium and fat_write_medium.
int fat_read_bytes(fat_volume* volume, long long offset, void* buffer, std::uint32_t count);
int fat_write_bytes(fat_volume* volume, long long offset, const void* buffer, std::uint32_t count);
// One read of what was just written, from the medium itself (the host's
// cache is passed by), compared with it.
bool fat_reads_back_as_written(int fd, long long offset, const void* bytes, std::uint32_t count);

// ---- allocation table ----------------------------------------------------

bool fat_cluster_valid(const fat_volume* volume, std::uint32_t cluster);
// The sectors of one FAT copy that hold entries; the rest are never used.
std::uint32_t fat_table_sectors_in_use(const fat_geometry& geometry);

// Sector pointers kept for the length of one walk over the table, so each
// sector is looked up once rather than per entry, and dirty spans gathered
// to be marked once per sector. A sector is looked up exactly when a plain
// fat_get would have read it, so the medium sees the same reads. Good only
// while nothing drops cached sectors (no flush, no forget) in between.
struct fat_table_walk {
  std::vector<std::uint8_t*> bytes;  // by sector of the first FAT; null until found
  std::vector<std::uint32_t> dirty_from;
  std::vector<std::uint32_t> dirty_to;  // dirty_from == dirty_to: clean
};
void fat_begin_table_walk(const fat_volume* volume, fat_table_walk* walk);
// Marks what the walk changed, as the single stores would have.
void fat_end_table_walk(fat_volume* volume, fat_table_walk* walk);
// fat_get and fat_set through a walk (null: none).
std::uint32_t fat_walk_get(fat_volume* volume, fat_table_walk* walk, std::uint32_t cluster);
int fat_walk_set(fat_volume* volume, fat_table_walk* walk, std::uint32_t cluster, std::uint32_t value);
// The entry's value; fat_end_of_chain for an end mark, 0 free, anything
// else as stored (callers check validity).
std::uint32_t fat_get(fat_volume* volume, std::uint32_t cluster);
int fat_set(fat_volume* volume, std::uint32_t cluster, std::uint32_t value);
// The next cluster of a chain, or 0 when the chain ends here (an end
// mark, or a value that is no valid cluster).
std::uint32_t fat_next(fat_volume* volume, std::uint32_t cluster);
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
bool fat_is_directory_cluster(fat_volume* volume, std::uint32_t cluster);
// Whether another entry or link names a cluster of the chain from first
// (length clusters long): a cluster linked on at its end would be in that
// one's chain too, so such a chain is never grown.
bool fat_chain_is_shared(fat_volume* volume, std::uint32_t first, std::uint32_t length);
// The free clusters, with every link of the FAT noted as a reference and
// the pointed-into clusters marked, from one pass over the table.
std::uint32_t fat_count_table(fat_volume* volume);
// The free count, the references and the directory index, taken from the
// whole FAT and every directory on first need (a mount reads only what
// its checks and a label change need).
void fat_need_accounting(fat_volume* volume);

// A place in a chain, so walking it forward needs no walk from its start.
struct fat_chain_cursor {
  std::uint32_t index;
  std::uint32_t cluster;  // 0: not placed yet
};
// The cluster at index of the chain from first that is length clusters
// long, walked on from the cursor; 0 when the chain is shorter.
std::uint32_t fat_chain_at(fat_volume* volume, std::uint32_t first, std::uint32_t length, std::uint32_t index,
                           fat_chain_cursor* cursor);
long long fat_cluster_offset(const fat_volume* volume, std::uint32_t cluster);
std::uint32_t fat_cluster_first_sector(const fat_volume* volume, std::uint32_t cluster);

}  // namespace flopgen
