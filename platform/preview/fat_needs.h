// What the files of one disk need in the root of a FAT diskette, by the
// driver's own name rules: the directory slots each name takes (a long
// name's pieces and its short entry), the clusters its bytes fill, and
// the names the driver refuses there. Nothing is written: the root is
// planned as the copy would fill it, file after file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace flopgen {

enum fat_need_refusal {
  fat_need_taken,        // placed: it takes its slots and clusters
  fat_need_device_name,  // a DOS device name: DOS opens the device, never a file
  fat_need_same_name,    // comes to the name of a file placed before it
  fat_need_no_name,      // no FAT name can hold it
};

struct fat_need {
  int refusal;
  std::uint32_t slots;     // root entries, when taken
  std::uint32_t clusters;  // when taken
  const char* device;      // the device name, for fat_need_device_name
  std::size_t same_as;     // the earlier file's place in the plan, for fat_need_same_name
};

// The root as the copy leaves it: the label the run gives first, then each
// file taken in the order the copy meets them.
struct fat_root_plan {
  std::uint32_t cluster_bytes;
  struct planned {
    std::string host_name;
    std::string short_text;  // the 8.3 entry's name, as a listing shows it
    std::string long_name;   // "" when it has none
  };
  std::vector<planned> entries;
  std::vector<std::array<std::uint8_t, 11>> short_names;  // taken, the label's too
  std::uint32_t slots;  // up to the root's end, each run packed after the last
  std::uint32_t clusters;
};

// A plan for a root whose volume label (11 bytes, space-padded) is made
// before the files, on a volume of clusters of cluster_bytes.
fat_root_plan fat_plan_root(std::uint32_t cluster_bytes, const std::uint8_t label[11]);

// What one more file of that name and size needs; a file the driver takes
// is added to the plan.
fat_need fat_plan_file(fat_root_plan* plan, const char* host_name, long long size);

// The clusters size bytes fill.
std::uint32_t fat_clusters_for(long long size, std::uint32_t cluster_bytes);

}  // namespace flopgen
