#include "platform/fat/fat_directory_reads.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

// One directory being read: its sectors in chain order, and how far its
// entries were looked through (up to its end mark).
struct directory_reading {
  std::vector<std::uint32_t> sectors;
  std::size_t looked = 0;
  bool ended = false;
};

struct tree_reading {
  std::vector<directory_reading> directories;
  std::set<std::uint32_t> known_clusters;  // first clusters taken already: a loop is entered once
  std::set<std::uint32_t> wanted;          // sectors to read
  std::set<std::uint32_t> failed;
  // The sector read past a run, in case it is the first of a folder made
  // in the one just read; kept out of the cache, as it may be a file's.
  std::map<std::uint32_t, std::vector<std::uint8_t>> spare;
};

// A chain's sectors, as far as the FAT leads without looping.
std::vector<std::uint32_t> chain_sectors(fat_volume* volume, std::uint32_t first) {
  std::vector<std::uint32_t> sectors;
  std::set<std::uint32_t> seen;
  std::uint32_t per_cluster = volume->geometry.sectors_per_cluster;
  for (std::uint32_t cluster = first; fat_cluster_valid(volume, cluster) && seen.insert(cluster).second;
       cluster = fat_next(volume, cluster)) {
    std::uint32_t sector = fat_cluster_first_sector(volume, cluster);
    for (std::uint32_t i = 0; i < per_cluster; ++i) sectors.push_back(sector + i);
  }
  return sectors;
}

bool names_subdirectory(const fat_volume* volume, const std::uint8_t* raw) {
  if (raw[0] == fat_deleted || raw[0] == '.' || fat_is_long_piece(raw)) return false;
  if ((raw[fat_entry_attributes.offset] & (fat_attribute_directory | fat_attribute_label)) != fat_attribute_directory) {
    return false;
  }
  return fat_cluster_valid(volume, get_field(raw, fat_entry_first_cluster));
}

void add_directory(fat_volume* volume, tree_reading* tree, std::uint32_t first) {
  if (!tree->known_clusters.insert(first).second) return;
  directory_reading directory;
  directory.sectors = chain_sectors(volume, first);
  for (std::uint32_t sector : directory.sectors) {
    if (volume->cache.count(sector) != 0) continue;
    auto spare = tree->spare.find(sector);
    if (spare == tree->spare.end()) {
      tree->wanted.insert(sector);
    } else {
      fat_keep_sector(volume, sector, spare->second.data());
    }
  }
  tree->directories.push_back(std::move(directory));
}

// Looks through the entries of each directory's sectors that are in,
// in order, up to its end mark: the subdirectories found join the tree.
void look_through(fat_volume* volume, tree_reading* tree) {
  for (std::size_t d = 0; d < tree->directories.size(); ++d) {
    while (!tree->directories[d].ended && tree->directories[d].looked < tree->directories[d].sectors.size()) {
      std::uint32_t sector = tree->directories[d].sectors[tree->directories[d].looked];
      if (tree->failed.count(sector) != 0) {
        tree->directories[d].ended = true;
        break;
      }
      auto cached = volume->cache.find(sector);
      if (cached == volume->cache.end()) break;
      tree->directories[d].looked += 1;
      const std::uint8_t* bytes = cached->second.bytes.get();
      for (std::uint32_t at = 0; at < volume->geometry.bytes_per_sector; at += fat_entry_size) {
        if (bytes[at] == fat_end_of_directory) {
          tree->directories[d].ended = true;
          break;
        }
        if (names_subdirectory(volume, bytes + at)) add_directory(volume, tree, get_field(bytes + at, fat_entry_first_cluster));
      }
    }
  }
}

// The next run to read: from the first wanted sector at or past the head
// on (or from the lowest, once the sweep has passed every one), as far as
// wanted sectors lie side by side within the head's cylinder.
std::uint32_t next_run(const tree_reading& tree, std::uint32_t head, std::uint32_t unit, std::uint32_t* count) {
  auto start = tree.wanted.lower_bound(head);
  if (start == tree.wanted.end()) start = tree.wanted.begin();
  std::uint32_t first = *start;
  std::uint32_t cylinder_end = (first / unit + 1) * unit;
  *count = 1;
  for (auto next = std::next(start); next != tree.wanted.end() && *next == first + *count && *next < cylinder_end; ++next) {
    *count += 1;
  }
  return first;
}

// The sector after a run, on the same track: a folder made right after
// its parent lies there, and would otherwise be read a turn later, once
// the parent named it. More than one costs more than it saves: the next
// folder is rarely the one after that.
std::uint32_t spare_after(fat_volume* volume, std::uint32_t after, std::uint32_t unit) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t track = g.track_sectors != 0 && g.track_sectors <= unit ? g.track_sectors : unit;
  bool same_track = after % track != 0 && after < g.total_sectors;
  return same_track && volume->cache.count(after) == 0 ? 1 : 0;
}

// The run, and the spare sectors after it. A run that cannot be read so
// is read as the cache reads ahead.
void read_run(fat_volume* volume, tree_reading* tree, std::uint32_t first, std::uint32_t count, std::uint32_t unit) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t after = first + count;
  std::uint32_t spare = spare_after(volume, after, unit);
  std::uint32_t sectors = count + spare;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sectors) * g.bytes_per_sector);
  if (fat_read_bytes(volume, fat_sector_offset(volume, first), bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0) {
    fat_read_ahead(volume, first, count);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (volume->cache.count(first + i) == 0) fat_keep_sector(volume, first + i, bytes.data() + static_cast<std::size_t>(i) * g.bytes_per_sector);
  }
  for (std::uint32_t i = 0; i < spare; ++i) {
    const std::uint8_t* from = bytes.data() + static_cast<std::size_t>(count + i) * g.bytes_per_sector;
    if (tree->wanted.erase(after + i) != 0) {
      fat_keep_sector(volume, after + i, from);
    } else {
      tree->spare[after + i].assign(from, from + g.bytes_per_sector);
    }
  }
}

}  // namespace

void fat_read_directories_ahead(fat_volume* volume) {
  if (!volume->is_device) return;
  const fat_geometry& g = volume->geometry;
  tree_reading tree;
  directory_reading root;
  for (std::uint32_t i = 0; i < g.root_sector_count; ++i) root.sectors.push_back(g.root_first_sector + i);
  for (std::uint32_t sector : root.sectors) {
    if (volume->cache.count(sector) == 0) tree.wanted.insert(sector);
  }
  tree.directories.push_back(std::move(root));
  std::uint32_t unit = g.unit_sectors != 0 ? g.unit_sectors : 1;
  std::uint32_t head = 0;
  for (look_through(volume, &tree); !tree.wanted.empty(); look_through(volume, &tree)) {
    std::uint32_t count = 0;
    std::uint32_t first = next_run(tree, head, unit, &count);
    read_run(volume, &tree, first, count, unit);
    for (std::uint32_t sector = first; sector < first + count; ++sector) {
      tree.wanted.erase(sector);
      if (volume->cache.count(sector) == 0) tree.failed.insert(sector);
    }
    head = first + count;
    if (volume->watcher != nullptr) volume->watcher(volume->watcher_context, fat_transfer::directories_read, count * g.bytes_per_sector);
  }
  if (volume->watcher != nullptr) volume->watcher(volume->watcher_context, fat_transfer::directories_done, 0);
}

}  // namespace flopgen
