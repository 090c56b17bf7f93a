// Taking stock of a volume reads its FAT whole, unpacked at once: every
// entry as the entry-by-entry path reads it, where 12-bit entries straddle
// sectors, at the last cluster and past it, and at the values either side
// of the bad-cluster mark; and the free count, references and lost
// clusters are those the entry-by-entry path finds when a sector is not
// cached.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/fat/fat_accounting.h"
#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_services.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/fat_volume.h"
#include "tests/fat_tools.h"
#include "tests/program_run.h"

namespace flopgen_test {

namespace {

// What mkfs.fat makes, and FAT entries set in every copy afterwards.
// "last" stands for the volume's last cluster, which the mount gives:
// last - 1 the one before it, last + 1 the first number past them all.
constexpr std::uint32_t last = 0x80000000;

struct table_entry {
  std::uint32_t cluster;
  std::uint32_t value;
};

std::uint32_t placed(std::uint32_t number, std::uint32_t final_cluster) {
  return number + 16 >= last ? final_cluster + number - last : number;
}

struct table_case {
  const char* name;
  std::vector<std::string> mkfs;  // its options, then the size in KiB
  std::vector<table_entry> entries;
  // The volume grown to as many clusters as its FAT has entries for, so
  // the last entry ends at the table's last byte.
  bool fill_table = false;
};

const table_case cases[] = {
    // 2847 clusters: entries 341 and 682 are split across a sector's end.
    {"fat12_diskette",
     {"-F", "12", "1440"},
     {{340, 341},
      {341, 342},
      {342, 0xFFF},
      {682, 0xFF6},   // reserved, just under the bad mark
      {683, 0xFF7},   // bad
      {684, 0xFF8},   // just over: an end mark
      {1000, 1001},   // a link into a free cluster
      {1365, 2},
      {last, last},
      {2, last + 1}}},  // no cluster
    // An odd cluster count: the last entry is the first half of a byte pair.
    {"fat12_odd_count", {"-F", "12", "-s", "2", "1000"}, {{170, 171}, {171, 0xFFF}, {last, 0xFF7}, {last - 1, last}}},
    {"fat16",
     {"-F", "16", "-s", "2", "16384"},
     {{255, 256},
      {256, 0xFFFF},
      {257, 0xFFF6},
      {258, 0xFFF7},
      {259, 0xFFF8},
      {4000, 4001},
      {last, last + 1},
      {last - 1, last}}},
    {"fat16_many_clusters", {"-F", "16", "-s", "1", "32768"}, {{30000, 30001}, {30001, 0xFFFF}, {last, 2}, {3, 0xFFEF}}},
    {"fat16_table_full", {"-F", "16", "-s", "2", "8192"}, {{last, last - 1}, {last - 1, 0xFFF7}, {2, last}}, true},
};

class whole_table : public ::testing::TestWithParam<table_case> {
 protected:
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  int fd = -1;
  flopgen::fat_volume* volume = nullptr;
  // The entries as set, by cluster: what the volume's FAT must read as.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> set;

  void SetUp() override {
    std::vector<std::string> argv{"mkfs.fat", "-C"};
    const std::vector<std::string>& options = GetParam().mkfs;
    argv.insert(argv.end(), options.begin(), options.end() - 1);
    argv.push_back(image);
    argv.push_back(options.back());
    tool_run made = run_tool(argv);
    ASSERT_EQ(made.status, 0) << made.err;
    if (GetParam().fill_table) fill_table();
    mount();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    std::uint32_t final_cluster = volume->geometry.cluster_count + 1;
    for (table_entry entry : GetParam().entries) {
      set.emplace_back(placed(entry.cluster, final_cluster), placed(entry.value, final_cluster));
    }
    flopgen::fat_unmount_unwritten(volume);
    volume = nullptr;
    ::close(fd);
    std::string bytes = read_file(image);
    for (auto [cluster, value] : set) set_in_every_copy(&bytes, cluster, value);
    write_file(image, bytes);
    mount();
  }
  void TearDown() override {
    if (volume != nullptr) flopgen::fat_unmount_unwritten(volume);
    if (fd >= 0) ::close(fd);
  }

  void fill_table() {
    std::string bytes = read_file(image);
    std::size_t per_cluster = static_cast<unsigned char>(bytes[13]);
    std::size_t reserved = word_of(bytes, 14);
    std::size_t copies = static_cast<unsigned char>(bytes[16]);
    std::size_t root_sectors = word_of(bytes, 17) * 32 / 512;
    std::size_t per_fat = word_of(bytes, 22);
    std::size_t total = reserved + copies * per_fat + root_sectors + (per_fat * 256 - 2) * per_cluster;
    ASSERT_LT(total, 65536u);
    bytes[19] = static_cast<char>(total & 0xFF);
    bytes[20] = static_cast<char>(total >> 8);
    for (std::size_t at = 32; at < 36; ++at) bytes[at] = 0;
    bytes.resize(total * 512);
    write_file(image, bytes);
  }

  void mount() {
    fd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flopgen::fat_mount(fd, true, false, &volume), 0);
  }

  static unsigned word_of(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | unsigned{static_cast<unsigned char>(bytes[at + 1])} << 8;
  }

  static void set_in_every_copy(std::string* bytes, std::uint32_t cluster, std::uint32_t value) {
    std::size_t reserved = word_of(*bytes, 14);
    std::size_t per_fat = word_of(*bytes, 22);
    std::size_t copies = static_cast<unsigned char>((*bytes)[16]);
    bool twelve = bytes->compare(54, 5, "FAT12") == 0;
    for (std::size_t copy = 0; copy < copies; ++copy) {
      std::size_t at = (reserved + copy * per_fat) * 512 + (twelve ? cluster * 3 / 2 : cluster * 2);
      unsigned word = value & 0xFFFF;
      if (twelve) {
        unsigned old = word_of(*bytes, at);
        word = (cluster & 1) != 0 ? (old & 0x000F) | (value & 0xFFF) << 4 : (old & 0xF000) | (value & 0xFFF);
      }
      (*bytes)[at] = static_cast<char>(word & 0xFF);
      (*bytes)[at + 1] = static_cast<char>(word >> 8);
    }
  }

  // What fat_get must give for an entry set to value.
  std::uint32_t read_as(std::uint32_t value) const {
    std::uint32_t end_marks = volume->geometry.fat_bits == 12 ? 0xFF8 : 0xFFF8;
    return value >= end_marks ? flopgen::fat_end_of_chain : value;
  }

  std::uint32_t set_value(std::uint32_t cluster) const {
    for (auto [at, value] : set) {
      if (at == cluster) return value;
    }
    return 0;
  }
};

TEST_P(whole_table, holds_every_entry_as_read_one_by_one) {
  flopgen::fat_need_accounting(volume);
  std::vector<std::uint16_t> entries;
  ASSERT_TRUE(flopgen::fat_take_whole_table(volume, &entries));
  ASSERT_EQ(entries.size(), volume->geometry.cluster_count + 2);
  for (std::uint32_t cluster = 2; cluster < entries.size(); ++cluster) {
    std::uint32_t whole = flopgen::fat_whole_table_entry(entries, cluster);
    ASSERT_EQ(whole, read_as(set_value(cluster))) << "cluster " << cluster;
    ASSERT_EQ(whole, flopgen::fat_get(volume, cluster)) << "cluster " << cluster;
  }
}

TEST_P(whole_table, takes_stock_as_entry_by_entry) {
  flopgen::fat_need_accounting(volume);
  std::uint32_t bad = volume->geometry.fat_bits == 12 ? 0xFF7 : 0xFFF7;
  std::uint32_t final_cluster = volume->geometry.cluster_count + 1;
  std::uint32_t used = 0;
  std::vector<std::uint32_t> lost;
  for (auto [cluster, value] : set) {
    used += value != 0 ? 1 : 0;
    if (value != 0 && value != bad) lost.push_back(cluster);
  }
  std::sort(lost.begin(), lost.end());
  EXPECT_EQ(volume->free_clusters, volume->geometry.cluster_count - used);
  EXPECT_EQ(volume->repair.lost_clusters, lost);
  for (auto [cluster, value] : set) {
    if (value < 2 || value > final_cluster) continue;
    EXPECT_GE(volume->references[value], 1) << "cluster " << value << " is linked to";
    EXPECT_EQ(volume->pointed_into[value], set_value(value) == 0) << "cluster " << value;
  }

  // With a FAT sector no longer cached, the table is read entry by entry.
  std::uint32_t free = volume->free_clusters;
  std::vector<std::uint8_t> references = volume->references;
  std::vector<bool> pointed_into = volume->pointed_into;
  std::uint32_t second = volume->geometry.reserved_sectors + 1;
  flopgen::fat_forget_sectors(volume, second, 1);
  std::vector<std::uint16_t> entries;
  EXPECT_FALSE(flopgen::fat_take_whole_table(volume, &entries));
  EXPECT_EQ(volume->cache.count(second), 0u) << "taking the table whole reads nothing";
  EXPECT_EQ(flopgen::fat_count_table(volume), free);
  EXPECT_EQ(volume->references, references);
  EXPECT_EQ(volume->pointed_into, pointed_into);
  EXPECT_EQ(volume->cache.count(second), 1u);
}

INSTANTIATE_TEST_SUITE_P(tables, whole_table, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<table_case>& test) { return std::string(test.param.name); });

}  // namespace

}  // namespace flopgen_test
