// Damaged images are outside input: whatever they hold, the wipe, listings
// and reads end, nothing crashes and nothing is written past the image.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "diskops/diskops.h"
#include "platform/dos.h"
#include "platform/drives.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"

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
    unsigned word = static_cast<unsigned char>(image[at]) | static_cast<unsigned char>(image[at + 1]) << 8;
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
  return static_cast<unsigned char>(image[at + 26]) | static_cast<unsigned char>(image[at + 27]) << 8;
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
       unsigned cluster = static_cast<unsigned char>(image[f + 26]) | static_cast<unsigned char>(image[f + 27]) << 8;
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
                         [](const ::testing::TestParamInfo<std::tuple<damage_case, bool>>& info) {
                           return std::string(std::get<0>(info.param).what) +
                                  (std::get<1>(info.param) ? "_write_protected" : "_writable");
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

}  // namespace

}  // namespace flopgen_test
