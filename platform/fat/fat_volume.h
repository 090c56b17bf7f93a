// A FAT12 or FAT16 volume on an image file or a block device, and the
// parts it is made of. The FAT and the directories are read into a sector
// cache and kept there (fat_cache.h); file data collects in a store of
// clusters (fat_store.h); fat_flush writes what changed in the order that
// keeps a crash harmless: the data and the zeros of new directory
// clusters, then the FAT entries that allocate them, then the directory
// sectors that name them, then the frees those entries let go.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fat/fat_news.h"

namespace flopgen {

struct fat_name_indexes;
struct fat_place;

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
  std::uint32_t track_sectors;  // as the boot sector gives it; 0: not known
};

// The most a device is sent in one request: the largest command a USB
// floppy drive takes. A writing unit is never larger.
constexpr std::uint32_t fat_largest_request = 120 * 1024;

struct fat_cached_sector {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t dirty_from;  // dirty byte span [from, to); empty when equal
  std::uint32_t dirty_to;
  // Holds a directory cluster the FAT does not link yet: it goes out with
  // the data, before the link, so the directory never shows old bytes.
  bool before_table;
  // What the medium holds there (null for a FAT sector, or one never read):
  // a directory's changes are staged against it (fat_directory_order.h).
  std::unique_ptr<std::uint8_t[]> medium;
};

// A directory slot as the medium holds it: its sector, and its byte offset there.
struct fat_slot_place {
  std::uint32_t sector;
  std::uint32_t offset;
  bool operator<(const fat_slot_place& other) const {
    return sector != other.sector ? sector < other.sector : offset < other.offset;
  }
  bool operator==(const fat_slot_place& other) const { return sector == other.sector && offset == other.offset; }
};

// A run of slots, long-name pieces and their entry in the directory's
// order, made or let go since the directories were last written.
struct fat_chain_change {
  bool created;
  std::vector<fat_slot_place> places;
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

// The store's size, in bytes: a 1.44 MB diskette's data whole.
constexpr std::uint32_t fat_store_bytes = 1536 * 1024;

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
  std::uint32_t serial;  // the boot sector's, as mounted
  // Each write is read back from the medium itself and compared, as DOS's
  // VERIFY does: a weak sector can take a write and not hold it.
  bool verify;
  // The moment entries are stamped with (SOURCE_DATE_EPOCH), or
  // fat_clock_time for the clock's.
  long long fixed_time;
  fat_write_watcher watcher;  // null: none
  void* watcher_context;
  fat_geometry geometry;
  std::map<std::uint32_t, fat_cached_sector> cache;
  std::uint32_t last_sector;         // the sector fat_sector gave last, as a shortcut
  fat_cached_sector* last_cached;    // null when there is none
  std::vector<std::uint32_t> pending_frees;  // clusters to free after the next directory write
  std::vector<fat_chain_change> chain_changes;  // in the order made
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
  bool unseen;     // no one else sees the medium yet: no barriers
  bool write_failed;  // the last write-out failed; what it left is still pending
  fat_data_store store;
  // How many entries (as their first cluster) and links of the FAT name
  // each cluster, up to 255, which is kept for good: a chain being freed
  // stops at a cluster something else still names.
  std::vector<std::uint8_t> references;
  // The directories' name indexes (fat_name_index.h, which whoever deletes
  // a volume includes); null until a name is first looked up.
  std::unique_ptr<fat_name_indexes> name_indexes;
  // Clusters allocated since the FAT was last written, and the first FAT's
  // sectors (by index) where a chain the medium holds was linked on to one
  // of them: those go out after the rest, so a cut never leaves a chain
  // running into a cluster the medium holds free.
  std::vector<bool> allocated_unwritten;
  std::set<std::uint32_t> link_sectors;
  // The FAT holds a change the directories' next write relies on (a
  // cluster handed out, a chain cut short): it goes out before them.
  // Without one, what the FAT holds (frees, a mend) goes out once, after.
  bool table_first;
  fat_repair_plan repair;
  // Damaged past what a repair may mend (two chains in one cluster, a chain
  // into a free or bad cluster): never written, and why.
  bool damaged;
  char damage[96];
  fat_news_teller teller;  // null: none
  void* teller_context;
  // The place a service call holds (fat_path.h, which whoever deletes a
  // volume includes); made at the first call. A second held meanwhile is
  // made anew.
  std::unique_ptr<fat_place> spare_place;
  bool spare_place_taken;
};

}  // namespace flopgen
