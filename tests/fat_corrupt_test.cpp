// Damaged images are outside input: whatever they hold, the wipe, listings
// and reads end, nothing crashes and nothing is written past the image.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/volume_check.h"

namespace flopgen_test {

namespace {

constexpr std::size_t data_start = 33 * 512;

std::size_t cluster_offset(unsigned cluster) { return data_start + (cluster - 2) * 512; }

void put16(std::string& image, std::size_t at, unsigned value) {
  image[at] = static_cast<char>(value & 0xFF);
  image[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& image, std::size_t at, unsigned value) {
  put16(image, at, value & 0xFFFF);
  put16(image, at + 2, value >> 16);
}

// Both FAT copies of a 1.44 MB diskette.
void set_fat12(std::string& image, unsigned cluster, unsigned value) {
  for (std::size_t fat : {std::size_t{512}, std::size_t{512 + 9 * 512}}) {
    std::size_t at = fat + cluster * 3 / 2;
    unsigned word = static_cast<unsigned char>(image[at]) | unsigned{static_cast<unsigned char>(image[at + 1])} << 8;
    word = (cluster & 1) != 0 ? (word & 0x000F) | value << 4 : (word & 0xF000) | value;
    put16(image, at, word);
  }
}

// The directory entry with this 11-byte name, searched from `from` on.
std::size_t entry_at(const std::string& image, const std::string& name, std::size_t from = 19 * 512) {
  for (std::size_t at = from; at + 32 <= image.size(); at += 32) {
    if (image.compare(at, 11, name) == 0) return at;
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

unsigned first_cluster(const std::string& image, const std::string& name) {
  std::size_t at = entry_at(image, name);
  return static_cast<unsigned char>(image[at + 26]) | unsigned{static_cast<unsigned char>(image[at + 27])} << 8;
}

struct damage_case {
  const char* what;
  std::function<void(std::string&)> damage;
};

// SUB holds directories A and B; A holds F.TXT.
const damage_case damages[] = {
    {"directory_holds_itself",
     [](std::string& image) {
       unsigned sub = first_cluster(image, "SUB        ");
       put16(image, entry_at(image, "A          ", cluster_offset(sub)) + 26, sub);
       put16(image, entry_at(image, "B          ", cluster_offset(sub)) + 26, sub);
     }},
    {"cross_linked_directories",
     [](std::string& image) {
       unsigned sub = first_cluster(image, "SUB        ");
       std::size_t a = entry_at(image, "A          ", cluster_offset(sub));
       std::size_t b = entry_at(image, "B          ", cluster_offset(sub));
       image.replace(b + 26, 2, image.substr(a + 26, 2));
       std::size_t root_sub = entry_at(image, "SUB        ");
       image.replace(root_sub + 32, 32, image.substr(root_sub, 32));
       image.replace(root_sub + 32, 11, "SUB2       ");
     }},
    {"directory_chain_loops",
     [](std::string& image) {
       unsigned sub = first_cluster(image, "SUB        ");
       set_fat12(image, sub, sub);
     }},
    {"file_chain_loops_with_a_huge_size",
     [](std::string& image) {
       std::size_t f = entry_at(image, "F       TXT", data_start);
       unsigned cluster = static_cast<unsigned char>(image[f + 26]) | unsigned{static_cast<unsigned char>(image[f + 27])} << 8;
       set_fat12(image, cluster, cluster);
       put32(image, f + 28, 0xFFFFFFF0u);
     }},
    {"clusters_out_of_range",
     [](std::string& image) {
       std::size_t f = entry_at(image, "F       TXT", data_start);
       put16(image, f + 26, 0xFF0);
       set_fat12(image, first_cluster(image, "SUB        "), 0xFF0);
       put16(image, entry_at(image, "LOOSE   TXT") + 26, 4000);
     }},
    {"image_cut_short", [](std::string& image) { image.resize(data_start + 700); }},
    {"root_entries_beyond_the_image",
     [](std::string& image) {
       put16(image, 0x11, 0xFFF0);  // root entry count
     }},
};

class fat_damage : public ::testing::TestWithParam<std::tuple<damage_case, bool>> {
 protected:
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";

  void SetUp() override { ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1); }
  void TearDown() override { flopgen::drives_close(); }
};

// Lists a tree as a program would: paths that do not fit its buffer are passed over.
int walk(const std::string& folder, int depth) {
  if (folder.size() > 200 || depth > 64) return 0;
  int seen = 0;
  flopgen::find_t entry;
  for (unsigned r = flopgen::_dos_findfirst((folder + "\\*.*").c_str(), 0x17, &entry); r == 0 && seen < 10000;
       r = flopgen::_dos_findnext(&entry)) {
    ++seen;
    std::string name = entry.name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "\\" + name;
    if ((entry.attrib & 0x10) != 0) {
      seen += walk(path, depth + 1);
    } else {
      int handle = flopgen::_sopen(path.c_str(), 0x8000, 0x40);
      char buffer[16384];
      for (int reads = 0; handle >= 0 && reads < 100 && flopgen::_read(handle, buffer, sizeof buffer) > 0; ++reads) {
      }
      if (handle >= 0) flopgen::_close(handle);
    }
  }
  return seen;
}

TEST_P(fat_damage, WipeAndListingsEndWithoutWritingPastTheImage) {
  const damage_case& c = std::get<0>(GetParam());
  bool write_protected = std::get<1>(GetParam());
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_mkdir(image, "SUB"));
  ASSERT_TRUE(mtools_mkdir(image, "SUB/A"));
  ASSERT_TRUE(mtools_mkdir(image, "SUB/B"));
  ASSERT_TRUE(mtools_put(image, "SUB/A/F.TXT", std::string(3000, 'f'), "A"));
  ASSERT_TRUE(mtools_put(image, "LOOSE.TXT", std::string(700, 'l'), "A"));
  std::string bytes = read_file(image);
  c.damage(bytes);
  write_file(image, bytes);

  auto started = std::chrono::steady_clock::now();
  {
    std::vector<fault_plan> plans;
    if (write_protected) plans.push_back(fails(fault_open_at, EROFS).naming(image));
    fault_guard guard(plans);
    capture_output([] {
      walk("A:", 0);
      EXPECT_EQ(flopgen::delete_files("A:"), 0);
      walk("A:", 0);
      int handle = flopgen::_sopen("A:\\NEW.TXT", 0x8302, 0x40, 0x0180);
      if (handle >= 0) {
        flopgen::_write(handle, "new", 3);
        flopgen::_close(handle);
      }
      flopgen::drives_close();
    });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(std::filesystem::file_size(image), bytes.size());
  if (write_protected) {
    EXPECT_EQ(read_file(image), bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(table, fat_damage, ::testing::Combine(::testing::ValuesIn(damages), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<damage_case, bool>>& test) {
                           return std::string(std::get<0>(test.param).what) +
                                  (std::get<1>(test.param) ? "_write_protected" : "_writable");
                         });

// A file chain that runs into a directory's clusters: removing the file and
// writing another must leave the directory and what it holds alone.
TEST(fat_cross_link, FileChainRunningIntoADirectoryNeverTakesItDown) {
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "LOOSE.TXT", std::string(700, 'l'), "A"));
  ASSERT_TRUE(mtools_mkdir(image, "SUB"));
  ASSERT_TRUE(mtools_mkdir(image, "SUB/A"));
  ASSERT_TRUE(mtools_put(image, "SUB/A/F.TXT", std::string(3000, 'f'), "A"));
  std::string bytes = read_file(image);
  unsigned loose = first_cluster(bytes, "LOOSE   TXT");
  set_fat12(bytes, loose + 1, first_cluster(bytes, "SUB        "));
  write_file(image, bytes);

  EXPECT_EQ(flopgen::remove("A:\\LOOSE.TXT"), 0);
  int handle = flopgen::_sopen("A:\\BIG.DAT", 0x8302, 0x40, 0x0180);
  ASSERT_GE(handle, 0);
  std::string big(600000, 'b');
  EXPECT_EQ(flopgen::_write(handle, big.data(), static_cast<unsigned>(big.size())), static_cast<int>(big.size()));
  EXPECT_EQ(flopgen::_close(handle), 0);
  flopgen::drives_close();
  EXPECT_EQ(mtype_of(image, "SUB/A/F.TXT").value, std::string(3000, 'f'));
  EXPECT_EQ(mtype_of(image, "BIG.DAT").value, big);
  auto sub = mdir_all(image, "SUB");
  ASSERT_TRUE(sub.ok()) << sub.messages;
  EXPECT_EQ(sub.value.size(), 3u);  // ., .. and A
}

unsigned get_fat12(const std::string& image, unsigned cluster) {
  std::size_t at = 512 + cluster * 3 / 2;
  unsigned word = static_cast<unsigned char>(image[at]) | unsigned{static_cast<unsigned char>(image[at + 1])} << 8;
  return (cluster & 1) != 0 ? word >> 4 : word & 0xFFF;
}

// The cluster and the rest of its chain, as far as the FAT holds them.
std::set<unsigned> chain_from(const std::string& image, unsigned cluster) {
  std::set<unsigned> chain;
  while (cluster >= 2 && cluster < 0xFF0 && chain.insert(cluster).second) {
    if (get_fat12(image, cluster) == 0) break;
    cluster = get_fat12(image, cluster);
  }
  return chain;
}

// A live entry that no path reaches (its name holds a separator), so the
// wipe leaves it, naming a cluster the FAT holds free or one of a file the
// wipe removes.
struct unreachable_entry_case {
  const char* what;
  const char* raw_name;  // 11 bytes
  unsigned char attributes;
  bool in_subdirectory;
  bool names_a_cluster_of_loose;
};

const unreachable_entry_case unreachable_entries[] = {
    {"directory_in_the_root_naming_a_free_cluster", "SUB\\X      ", 0x10, false, false},
    {"file_in_the_root_naming_a_free_cluster", "A/B     TXT", 0x20, false, false},
    {"directory_in_a_subdirectory_naming_a_free_cluster", "SUB\\X      ", 0x10, true, false},
    {"file_naming_a_cluster_of_a_removed_file", "A/B     TXT", 0x21, false, true},
};

class fat_unreachable_entry : public ::testing::TestWithParam<unreachable_entry_case> {};

TEST_P(fat_unreachable_entry, NewFileNeverTakesAClusterItNames) {
  const unreachable_entry_case& c = GetParam();
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "LOOSE.TXT", std::string(1500, 'l'), "A"));
  ASSERT_TRUE(mtools_mkdir(image, "SUB"));
  std::string bytes = read_file(image);
  unsigned loose = first_cluster(bytes, "LOOSE   TXT");
  unsigned sub = first_cluster(bytes, "SUB        ");
  unsigned named = c.names_a_cluster_of_loose ? loose + 1 : sub + 1;
  ASSERT_EQ(get_fat12(bytes, named) == 0, !c.names_a_cluster_of_loose);
  std::size_t slot = c.in_subdirectory ? cluster_offset(sub) + 2 * 32 : entry_at(bytes, "SUB        ") + 32;
  ASSERT_EQ(std::string(c.raw_name).size(), 11u);
  bytes.replace(slot, 32, std::string(32, '\0'));
  bytes.replace(slot, 11, c.raw_name);
  bytes[slot + 11] = static_cast<char>(c.attributes);
  put16(bytes, slot + 26, named);
  put32(bytes, slot + 28, (c.attributes & 0x10) != 0 ? 0 : 700);
  write_file(image, bytes);
  const std::set<unsigned> held = chain_from(bytes, named);

  const std::string wanted(40 * 512, 'n');
  capture_output([&] {
    EXPECT_EQ(flopgen::delete_files("A:"), 0);
    int handle = flopgen::_sopen("A:\\NEW.DAT", 0x8302, 0x40, 0x0180);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(flopgen::_write(handle, wanted.data(), static_cast<unsigned>(wanted.size())), static_cast<int>(wanted.size()));
    EXPECT_EQ(flopgen::_close(handle), 0);
    flopgen::drives_close();
  });

  std::string after = read_file(image);
  EXPECT_NE(entry_at(after, c.raw_name, c.in_subdirectory ? cluster_offset(sub) : 19 * 512), 0u) << "the wipe took it";
  std::set<unsigned> taken = chain_from(after, first_cluster(after, "NEW     DAT"));
  EXPECT_EQ(taken.size(), 40u);
  for (unsigned cluster : held) EXPECT_EQ(taken.count(cluster), 0u) << "cluster " << cluster << " handed out";
  EXPECT_EQ(chain_from(after, named), held) << "the chain the unreachable entry names was let go";
  // Read back after a remount, as the next run would.
  int handle = flopgen::_sopen("A:\\NEW.DAT", 0x8000, 0x40);
  ASSERT_GE(handle, 0);
  std::string read_back(wanted.size() + 1, '\0');
  int n = flopgen::_read(handle, read_back.data(), static_cast<unsigned>(read_back.size()));
  flopgen::_close(handle);
  flopgen::drives_close();
  EXPECT_EQ(n, static_cast<int>(wanted.size()));
  EXPECT_EQ(read_back.substr(0, wanted.size()), wanted);
}

INSTANTIATE_TEST_SUITE_P(table, fat_unreachable_entry, ::testing::ValuesIn(unreachable_entries),
                         [](const ::testing::TestParamInfo<unreachable_entry_case>& test) { return test.param.what; });

// A chain that another chain or a second entry runs into: a cluster linked
// on at its end would be in both, so it is not grown (the new entry or the
// write fails for want of room); once the other one is gone it grows.
// A.TXT has 3 clusters, B.TXT 2, and SUB's one cluster is full.
struct merged_chain_case {
  const char* what;
  std::function<void(std::string&)> merge;
  bool grow_directory;  // else A.TXT
  bool remove_b_first;
  bool grows;
};

void run_b_into(std::string& image, const std::string& name, unsigned offset) {
  set_fat12(image, first_cluster(image, "B       TXT") + 1, first_cluster(image, name) + offset);
}

// A copy of the root entry under another name, after the first one.
void name_again(std::string& image, const std::string& name, const std::string& again) {
  std::size_t at = entry_at(image, name);
  while (image[at] != '\0') at += 32;
  image.replace(at, 32, image.substr(entry_at(image, name), 32));
  image.replace(at, 11, again);
}

const merged_chain_case merged_chains[] = {
    {"file_running_into_a_directory", [](std::string& image) { run_b_into(image, "SUB        ", 0); }, true, false,
     false},
    {"directory_named_twice", [](std::string& image) { name_again(image, "SUB        ", "SUB2       "); }, true, false,
     false},
    {"file_running_into_a_file", [](std::string& image) { run_b_into(image, "A       TXT", 1); }, false, false, false},
    {"file_named_twice", [](std::string& image) { name_again(image, "A       TXT", "C       TXT"); }, false, false,
     false},
    {"directory_once_the_file_running_into_it_is_removed",
     [](std::string& image) { run_b_into(image, "SUB        ", 0); }, true, true, true},
    {"file_once_the_file_running_into_it_is_removed", [](std::string& image) { run_b_into(image, "A       TXT", 1); },
     false, true, true},
};

void PrintTo(const merged_chain_case& c, std::ostream* out) { *out << c.what; }

class fat_merged_chain : public ::testing::TestWithParam<merged_chain_case> {};

TEST_P(fat_merged_chain, GrowingItNeverSharesTheNewCluster) {
  const merged_chain_case& c = GetParam();
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "A.TXT", std::string(1500, 'a'), "A"));
  ASSERT_TRUE(mtools_put(image, "B.TXT", std::string(700, 'b'), "A"));
  ASSERT_TRUE(mtools_mkdir(image, "SUB"));
  std::string bytes = read_file(image);
  std::size_t sub = cluster_offset(first_cluster(bytes, "SUB        "));
  for (std::size_t slot = 2; slot < 16; ++slot) {
    std::string name = "F" + std::to_string(100 + slot) + "    TXT";
    bytes.replace(sub + slot * 32, 32, std::string(32, '\0'));
    bytes.replace(sub + slot * 32, 11, name);
    bytes[sub + slot * 32 + 11] = 0x20;
  }
  c.merge(bytes);
  write_file(image, bytes);
  const volume_facts before = check_volume(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  ASSERT_FALSE(before.damage.empty());

  bool grew = false;
  capture_output([&] {
    if (c.remove_b_first) {
      EXPECT_EQ(flopgen::remove("A:\\B.TXT"), 0);
    }
    if (c.grow_directory) {
      int handle = flopgen::_sopen("A:\\SUB\\NEW.TXT", 0x8302, 0x40, 0x0180);
      grew = handle >= 0 && flopgen::_close(handle) == 0;
    } else {
      int handle = flopgen::_sopen("A:\\A.TXT", 0x8009, 0x40);
      ASSERT_GE(handle, 0);
      std::string more(1000, 'm');
      grew = flopgen::_write(handle, more.data(), static_cast<unsigned>(more.size())) == static_cast<int>(more.size());
      EXPECT_EQ(flopgen::_close(handle), 0);
    }
    flopgen::drives_close();
  });

  EXPECT_EQ(grew, c.grows);
  std::string after_bytes = read_file(image);
  const volume_facts after = check_volume(reinterpret_cast<const std::uint8_t*>(after_bytes.data()), after_bytes.size());
  for (const std::string& line : damage_by_run(before, after)) ADD_FAILURE() << line;
}

INSTANTIATE_TEST_SUITE_P(table, fat_merged_chain, ::testing::ValuesIn(merged_chains),
                         [](const ::testing::TestParamInfo<merged_chain_case>& test) { return test.param.what; });

}  // namespace

}  // namespace flopgen_test
