// A crash after any write to the image leaves at worst lost clusters: every
// directory entry still names clusters the FAT holds for it, holding the
// bytes the entry's size promises. The writes of a session are logged and
// every prefix of them is replayed onto the image as it was before. A write
// that fails instead, at any point of a copy, leaves no worse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dialogue/catalogue.h"
#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/dos_open_flags.h"
#include "tests/scoped_environment.h"

namespace flopgen_test {

namespace {

constexpr std::size_t sector = 512;
constexpr std::size_t fat_start = 1 * sector;
constexpr std::size_t root_start = 19 * sector;
constexpr std::size_t data_start = 33 * sector;
constexpr unsigned root_entries = 224;
constexpr unsigned last_cluster = 2848;

unsigned get16(const std::string& image, std::size_t at) {
  return static_cast<unsigned char>(image[at]) | unsigned{static_cast<unsigned char>(image[at + 1])} << 8;
}

unsigned fat12(const std::string& image, unsigned cluster) {
  unsigned word = get16(image, fat_start + cluster * 3 / 2);
  return (cluster & 1) != 0 ? word >> 4 : word & 0xFFF;
}

std::string content(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  std::size_t start = static_cast<unsigned char>(seed);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(start + i % 251);
  return bytes;
}

// What an entry of each name may hold: one of the versions written.
using versions = std::map<std::string, std::vector<std::string>>;

// "" when the image keeps its promise, else what is wrong.
std::string broken_promise(const std::string& image, const versions& written) {
  std::set<unsigned> claimed;
  for (unsigned slot = 0; slot < root_entries; ++slot) {
    std::size_t at = root_start + slot * 32;
    unsigned char first = static_cast<unsigned char>(image[at]);
    unsigned char attributes = static_cast<unsigned char>(image[at + 11]);
    if (first == 0x00) break;
    if (first == 0xE5 || attributes == 0x0F || (attributes & 0x08) != 0) continue;
    std::string name = image.substr(at, 11);
    unsigned cluster = get16(image, at + 26);
    std::size_t size = get16(image, at + 28) | static_cast<std::size_t>(get16(image, at + 30)) << 16;
    std::string bytes;
    for (unsigned steps = 0; cluster != 0 && cluster < 0xFF8; ++steps) {
      if (cluster < 2 || cluster > last_cluster || steps > last_cluster) return name + ": names a cluster out of range";
      if (fat12(image, cluster) == 0) return name + ": names a cluster the FAT holds free";
      if (!claimed.insert(cluster).second) return name + ": shares a cluster";
      bytes += image.substr(data_start + (cluster - 2) * sector, sector);
      cluster = fat12(image, cluster);
    }
    if (bytes.size() < size) return name + ": its chain is shorter than its size";
    bytes.resize(size);
    bool known = false;
    for (const std::string& version : written.at(name)) known = known || version == bytes;
    if (!known) return name + ": holds bytes never written to it";
  }
  return "";
}

void write_dos_file(const char* path, const std::string& bytes) {
  int handle = flopgen::_sopen(path, o_create, sh_denyno, s_iread_write);
  ASSERT_GE(handle, 0) << path;
  for (std::size_t at = 0; at < bytes.size(); at += 16384) {
    unsigned count = static_cast<unsigned>(std::min<std::size_t>(16384, bytes.size() - at));
    ASSERT_EQ(flopgen::_write(handle, bytes.data() + at, count), static_cast<int>(count));
  }
  ASSERT_EQ(flopgen::_close(handle), 0);
}

TEST(fat_crash, EveryPrefixOfTheWritesKeepsEntriesTrue) {
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  scoped_environment environment;
  environment.set("FLOPGEN_DRIVE_A", image);
  ASSERT_EQ(flopgen::_access("A:\\", 0), 0);
  flopgen::drives_close();
  const std::string before = read_file(image);

  // Leaves 10 clusters free after the first three files.
  const std::size_t filler_bytes = (2847 - 3 - 79 - 10) * sector;
  const versions written = {
      {"FIRST   TXT", {"", content(1500, 'a')}},
      {"SECOND  DAT", {"", content(40000, 'b'), content(100, 'c')}},
      {"EMPTY   DAT", {""}},
      {"FILLER  DAT", {"", content(filler_bytes, 'f')}},
      {"FOURTH  DAT", {"", content(6000, 'd')}},
  };
  std::vector<positioned_write> writes;
  {
    fault_guard logging;
    write_dos_file("A:\\FIRST.TXT", content(1500, 'a'));
    write_dos_file("A:\\SECOND.DAT", content(40000, 'b'));
    write_dos_file("A:\\EMPTY.DAT", "");
    write_dos_file("A:\\FILLER.DAT", content(filler_bytes, 'f'));
    // The diskette is all but full, so the next file takes the clusters
    // just freed: the order of the writes is what keeps the old entry from
    // ever naming the new data.
    ASSERT_EQ(flopgen::remove("A:\\FIRST.TXT"), 0);
    write_dos_file("A:\\FOURTH.DAT", content(6000, 'd'));
    write_dos_file("A:\\SECOND.DAT", content(100, 'c'));
    flopgen::drives_close();
    writes = logged_positioned_writes();
  }
  ASSERT_GT(writes.size(), 10u);

  std::string replay = before;
  for (std::size_t k = 0; k <= writes.size(); ++k) {
    ASSERT_EQ(broken_promise(replay, written), "") << "after " << k << " of " << writes.size() << " writes";
    if (k == writes.size()) break;
    replay.replace(static_cast<std::size_t>(writes[k].offset), writes[k].bytes.size(), writes[k].bytes);
  }
  EXPECT_EQ(replay, read_file(image));
  EXPECT_TRUE(expect_image_sound(image));
}

// Holes of three clusters left by removed files, so the first block of a
// copy goes out in several runs of clusters and a write can fail at any.
// The image is drive A:'s.
std::string fragmented_image(const std::string& image) {
  for (int i = 1; i <= 8; ++i) write_dos_file(("A:\\HOLE" + std::to_string(i) + ".DAT").c_str(), content(3 * sector, 'h'));
  for (int i = 1; i <= 8; i += 2) EXPECT_EQ(flopgen::remove(("A:\\HOLE" + std::to_string(i) + ".DAT").c_str()), 0);
  flopgen::drives_close();
  return read_file(image);
}

bool in_a_fat(long long offset) { return offset >= static_cast<long long>(fat_start) && offset < static_cast<long long>(root_start); }

struct write_fault {
  const char* what;
  std::vector<fault_plan> (*plans)(int nth, long bytes_asked);
  bool only_nth_fails;  // every other write lands, so a crash after any can be replayed
};

const write_fault write_faults[] = {
    {"EIO once", [](int nth, long) { return std::vector<fault_plan>{fails(fault_write_at, EIO).on_call(nth)}; }, true},
    {"EIO from then on",
     [](int nth, long) { return std::vector<fault_plan>{fails(fault_write_at, EIO).on_call(nth).from_then_on()}; },
     false},
    {"ENOSPC from then on",
     [](int nth, long) { return std::vector<fault_plan>{fails(fault_write_at, ENOSPC).on_call(nth).from_then_on()}; },
     false},
    // A host file system filling up: half of the write lands, then nothing.
    {"half written, then ENOSPC",
     [](int nth, long bytes_asked) {
       return std::vector<fault_plan>{fails(fault_write_at, ENOSPC).on_call(nth).moving_only(bytes_asked / 2),
                                      fails(fault_write_at, ENOSPC).on_call(nth + 1).from_then_on()};
     },
     false},
};

// The copy may hold any prefix the writes had reached, in whole clusters, or all of it.
versions copy_versions(const std::string& source_bytes) {
  versions known = {{"HOLE2   DAT", {content(3 * sector, 'h')}},
                    {"HOLE4   DAT", {content(3 * sector, 'h')}},
                    {"HOLE6   DAT", {content(3 * sector, 'h')}},
                    {"HOLE8   DAT", {content(3 * sector, 'h')}}};
  std::vector<std::string>& copies = known["COPY    DAT"];
  for (std::size_t size = 0; size < source_bytes.size(); size += sector) copies.push_back(source_bytes.substr(0, size));
  copies.push_back(source_bytes);
  return known;
}

TEST(fat_write_faults, AFailureAnywhereInACopyLeavesAtWorstLostClusters) {
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  scoped_environment environment;
  environment.set("FLOPGEN_DRIVE_A", image);
  const std::string before = fragmented_image(image);
  // Three blocks and a half: runs inside a block, whole blocks and a short last one.
  const std::string source_bytes = content(3 * 16384 + 9000, 's');
  std::string source = scratch / "SOURCE.DAT";
  write_file(source, source_bytes);
  flopgen::msgs = flopgen::eng_msgs;
  const versions known = copy_versions(source_bytes);
  auto copy = [&] {
    capture_output([&] {
      flopgen::copy_the_file(source.c_str(), "A:\\COPY.DAT");
      flopgen::drives_close();
    });
  };

  std::vector<positioned_write> writes;
  {
    fault_guard logging;
    copy();
    writes = logged_positioned_writes();
  }
  std::size_t data_writes = 0;
  for (const positioned_write& write : writes) data_writes += write.offset >= static_cast<long long>(data_start);
  ASSERT_GE(data_writes, 5u) << "the fixture no longer splits the copy into runs";
  ASSERT_EQ(mtype_of(image, "COPY.DAT").value, source_bytes);

  for (const write_fault& fault : write_faults) {
    for (std::size_t n = 1; n <= writes.size(); ++n) {
      SCOPED_TRACE(std::string(fault.what) + " at write " + std::to_string(n) + " of " + std::to_string(writes.size()) +
                   " (offset " + std::to_string(writes[n - 1].offset) + ")");
      write_file(image, before);
      std::vector<positioned_write> landed;
      {
        fault_guard guard(fault.plans(static_cast<int>(n), static_cast<long>(writes[n - 1].bytes.size())));
        copy();
        landed = logged_positioned_writes();
      }
      if (fault.only_nth_fails) {
        landed.erase(landed.begin() + static_cast<long>(n - 1));
        std::string replay = before;
        for (std::size_t k = 0; k <= landed.size(); ++k) {
          ASSERT_EQ(broken_promise(replay, known), "") << "crash after " << k << " of " << landed.size() << " writes";
          if (k < landed.size()) replay.replace(static_cast<std::size_t>(landed[k].offset), landed[k].bytes.size(), landed[k].bytes);
        }
        EXPECT_EQ(replay, read_file(image));
      }
      EXPECT_EQ(worse_than_lost_clusters(fsck_findings(image), in_a_fat(writes[n - 1].offset)), "");
      auto listing = mdir_all(image);
      ASSERT_TRUE(listing.ok()) << listing.messages;
      for (const mdir_entry& entry : listing.value) {
        if (entry.name() != "COPY.DAT") continue;
        std::string copied = mtype_of(image, "COPY.DAT").value;
        EXPECT_EQ(copied, source_bytes.substr(0, copied.size())) << "the copy holds bytes never written to it";
      }
    }
  }
}

}  // namespace

}  // namespace flopgen_test
