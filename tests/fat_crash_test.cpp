// A crash after any write to the image leaves at worst lost clusters: every
// directory entry still names clusters the FAT holds for it, holding the
// bytes the entry's size promises. The writes of a session are logged and
// every prefix of them is replayed onto the image as it was before. A write
// that fails instead, at any point of a copy, leaves no worse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dialogue/catalogue.h"
#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/image_as_device.h"
#include "tests/image_on_drive_a.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/dos_open_flags.h"
#include "tests/write_faults.h"
#include "platform/services/run_state.h"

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

class fat_crash : public image_on_drive_a {};

TEST_F(fat_crash, EveryPrefixOfTheWritesKeepsEntriesTrue) {
  ASSERT_EQ(flopgen::_access("A:\\", 0), 0);
  flopgen::drives_close(flopgen::the_run().drives);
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
    flopgen::drives_close(flopgen::the_run().drives);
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
  flopgen::drives_close(flopgen::the_run().drives);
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

class fat_write_faults : public image_on_drive_a {};

TEST_F(fat_write_faults, AFailureAnywhereInACopyLeavesAtWorstLostClusters) {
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
      flopgen::drives_close(flopgen::the_run().drives);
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

// ---- a cut anywhere in a directory's long names ----

std::string name_of_length(const std::string& stem, std::size_t length) {
  std::string name = stem;
  while (name.size() + 4 < length) name += static_cast<char>('a' + name.size() % 26);
  return name.substr(0, length - 4) + ".txt";
}

unsigned char lfn_checksum(const std::string& image, std::size_t at) {
  unsigned char sum = 0;
  for (std::size_t i = 0; i < 11; ++i) sum = static_cast<unsigned char>(((sum & 1) << 7) + (sum >> 1) + static_cast<unsigned char>(image[at + i]));
  return sum;
}

// Long-name pieces that end in no entry of theirs: a run must count down
// to 1 and end at a short entry of its checksum. A run cut at its start
// (a file seen under its short name alone) is allowed.
std::string loose_pieces(const std::string& image) {
  int expected = 0;  // the order the next piece must have; -1 its entry; 0 nothing open
  unsigned char checksum = 0;
  unsigned opened = 0;
  for (unsigned slot = 0; slot < root_entries; ++slot) {
    std::size_t at = root_start + slot * 32;
    unsigned char first = static_cast<unsigned char>(image[at]);
    unsigned char attributes = static_cast<unsigned char>(image[at + 11]);
    bool live = first != 0x00 && first != 0xE5;
    if (!live || attributes != 0x0F) {
      bool its_entry = live && (attributes & 0x08) == 0 && expected == -1 && lfn_checksum(image, at) == checksum;
      if (expected != 0 && !its_entry) return "pieces from slot " + std::to_string(opened) + " end in no entry of theirs";
      expected = 0;
      if (first == 0x00) break;
      continue;
    }
    int order = first & 0x1F;
    if ((first & 0x40) != 0 || expected == 0) {
      if (expected != 0) return "pieces from slot " + std::to_string(opened) + " end in another name";
      opened = slot;
      checksum = static_cast<unsigned char>(image[at + 13]);
    } else if (order != expected || static_cast<unsigned char>(image[at + 13]) != checksum) {
      return "pieces from slot " + std::to_string(opened) + " break off at slot " + std::to_string(slot);
    }
    expected = order == 1 ? -1 : order - 1;
  }
  return "";
}

// The writes of a session, cut at every point a power cut may leave: the
// writes between two syncs landed in any part, one of them possibly only
// in its first sectors. Each distinct system area is judged by fsck.fat.
struct cut_tally {
  std::size_t states = 0, rejected = 0;
  std::string first_rejection;
};

void judge_cut(const std::string& state, const std::string& path, bool tables_partial, std::set<std::string>* judged,
               cut_tally* tally) {
  ++tally->states;
  std::string why = loose_pieces(state);
  std::string area = state.substr(0, data_start);
  if (why.empty() && judged->insert(area + (tables_partial ? "p" : "w")).second) {
    write_file(path, state);
    why = worse_than_lost_clusters(fsck_findings(path), tables_partial);
    if (!why.empty()) judged->erase(area + (tables_partial ? "p" : "w"));
  }
  if (why.empty() && judged->count(area + (tables_partial ? "p" : "w")) != 0) return;
  ++tally->rejected;
  if (tally->first_rejection.empty()) tally->first_rejection = why;
}

void replay_every_cut(std::string* synced, const std::vector<positioned_write>& writes, const std::string& path,
                      cut_tally* tally) {
  std::map<int, std::vector<const positioned_write*>> phases;
  for (const positioned_write& w : writes) {
    if (!w.bytes.empty()) phases[w.barriers_before].push_back(&w);
  }
  std::set<std::string> judged;
  for (const auto& [barrier, group] : phases) {
    const std::size_t n = group.size();
    for (const std::vector<bool>& part : landed_parts(n, 6)) {
      bool tables_partial = false;
      for (std::size_t k = 0; k < n; ++k) tables_partial = tables_partial || (!part[k] && in_a_fat(group[k]->offset));
      // Whole, then each landed request of the system area cut at each sector.
      for (std::size_t torn = 0; torn <= n; ++torn) {
        if (torn < n && (!part[torn] || group[torn]->offset >= static_cast<long long>(data_start))) continue;
        std::size_t cuts = torn < n ? group[torn]->bytes.size() / sector : 1;
        for (std::size_t cut = 1; cut <= cuts; ++cut) {
          if (torn < n && cut == cuts) break;
          std::string state = *synced;
          for (std::size_t k = 0; k < n; ++k) {
            if (!part[k]) continue;
            std::size_t length = k == torn ? cut * sector : group[k]->bytes.size();
            state.replace(static_cast<std::size_t>(group[k]->offset), length, group[k]->bytes.substr(0, length));
          }
          judge_cut(state, path, tables_partial || (torn < n && in_a_fat(group[torn]->offset)), &judged, tally);
        }
      }
    }
    for (const positioned_write* w : group) synced->replace(static_cast<std::size_t>(w->offset), w->bytes.size(), w->bytes);
  }
}

enum class start_kind { formatted, used, cut_by_another_tool, empty_file, all_zeros };

struct cut_case {
  const char* what;
  start_kind start;
  bool label_between;  // LABEL runs between the wipe and the copy
  // Taken for a block device, whose write-out sends a stage that ends
  // where the next begins with it as one request (and reads each back
  // where verified).
  bool as_device = false;
  bool verify = false;
};

const cut_case cut_cases[] = {
    {"formatted, no LABEL", start_kind::formatted, false},
    {"formatted, LABEL between", start_kind::formatted, true},
    {"used by mtools, no LABEL", start_kind::used, false},
    {"used by mtools, LABEL between", start_kind::used, true},
    {"a long name cut at its start by another tool, no LABEL", start_kind::cut_by_another_tool, false},
    {"an empty file, LABEL between", start_kind::empty_file, true},
    {"all zeros, no LABEL", start_kind::all_zeros, false},
    {"all zeros, LABEL between", start_kind::all_zeros, true},
    {"formatted, LABEL between, a device", start_kind::formatted, true, true},
    {"used by mtools, no LABEL, a device", start_kind::used, false, true},
    {"used by mtools, LABEL between, a device verified", start_kind::used, true, true, true},
    {"a long name cut at its start by another tool, a device", start_kind::cut_by_another_tool, false, true},
    {"all zeros, LABEL between, a device", start_kind::all_zeros, true, true},
};

// Long names of 3 to 21 slots written by mtools, which packs them across
// sector boundaries; the third one's pieces cross two.
void fill_as_mtools_does(const std::string& image) {
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(mtools_put(image, "old long name number " + std::to_string(i) + ".txt", content(700, 'o')));
  EXPECT_TRUE(mtools_put(image, name_of_length("an old name of two hundred characters ", 200), content(3000, 'p')));
  EXPECT_TRUE(mtools_put(image, "OLDSHORT.TXT", content(100, 'q')));
  EXPECT_TRUE(mtools_put(image, name_of_length("the longest old name there is ", 255), content(900, 'r')));
}

// The new files: three names of 4 slots, then one of 5 whose entry lands
// on the second piece of the old name of 200 characters (in the sector
// after its first), while its own pieces take that first one's slot; one
// of 17 slots and one of 21, which crosses two boundaries.
void copy_new_files() {
  for (int i = 1; i <= 3; ++i) write_dos_file(("A:\\a new long name number " + std::to_string(i) + ".txt").c_str(), content(600, 'n'));
  write_dos_file(("A:\\" + name_of_length("a new name of four pieces ", 45)).c_str(), content(600, 'k'));
  write_dos_file(("A:\\" + name_of_length("a new name of two hundred characters ", 200)).c_str(), content(2000, 'm'));
  write_dos_file("A:\\SHORT.TXT", content(50, 's'));
  write_dos_file(("A:\\" + name_of_length("the longest new name there is ", 255)).c_str(), content(800, 'l'));
  write_dos_file("A:\\last one with a long name.txt", content(10, 'z'));
}

std::string start_image(const cut_case& c, const std::string& image) {
  if (c.start == start_kind::empty_file || c.start == start_kind::all_zeros) {
    // Both are blank diskettes the drive formats where they are.
    write_file(image, c.start == start_kind::empty_file ? std::string() : std::string(1474560, '\0'));
    EXPECT_EQ(flopgen::_access("A:\\", 0), 0);
    flopgen::drives_close(flopgen::the_run().drives);
    return read_file(image);
  }
  EXPECT_TRUE(make_formatted_image(image, 1440));
  if (c.start != start_kind::formatted) fill_as_mtools_does(image);
  std::string bytes = read_file(image);
  if (c.start == start_kind::cut_by_another_tool) {
    // The first name that crosses a sector boundary loses the pieces
    // before it, as a tool cut off while removing it leaves it.
    for (unsigned slot = 0; slot < root_entries; ++slot) {
      std::size_t at = root_start + slot * 32;
      unsigned char first = static_cast<unsigned char>(bytes[at]);
      if (static_cast<unsigned char>(bytes[at + 11]) != 0x0F || (first & 0x40) == 0) continue;
      unsigned entry = slot + (first & 0x1Fu);
      if (entry / 16 == slot / 16) continue;
      for (unsigned piece = slot; piece < (slot / 16 + 1) * 16; ++piece) bytes[root_start + piece * 32] = static_cast<char>(0xE5);
      break;
    }
    write_file(image, bytes);
  }
  return bytes;
}

cut_tally replay_wipe_and_copy(const cut_case& c, const std::string& image, const std::string& replay_path) {
  std::string before = start_image(c, image);
  std::vector<positioned_write> wipe, copy;
  std::string labelled;
  {
    fault_guard logging;
    scoped_environment environment;
    environment.set("FLOPGEN_VERIFY", c.verify ? "on" : "off");
    std::optional<image_as_device> device;
    if (c.as_device) device.emplace(image);
    EXPECT_EQ(flopgen::delete_files("A:\\"), 0);
    if (c.label_between) {
      flopgen::drives_close(flopgen::the_run().drives);
      wipe = logged_positioned_writes();
      std::string wiped = read_file(image);
      tool_options options;
      options.environment = {{"FLOPGEN_DRIVE_A", image}};
      tool_run run = run_tool({FLOPGEN_LABEL_BINARY, "A:DISK1"}, options);
      EXPECT_EQ(run.status, 0) << run.err;
      labelled = read_file(image);
    }
    copy_new_files();
    flopgen::drives_close(flopgen::the_run().drives);
    copy = logged_positioned_writes();
    copy.erase(copy.begin(), copy.begin() + static_cast<long>(wipe.size()));
  }
  EXPECT_TRUE(expect_image_sound(image));
  cut_tally tally;
  std::string synced = before;
  replay_every_cut(&synced, wipe, replay_path, &tally);
  // LABEL is judged by its own tests; here it lands whole, synced.
  if (c.label_between) synced = labelled;
  replay_every_cut(&synced, copy, replay_path, &tally);
  EXPECT_EQ(synced, read_file(image)) << "the writes do not add up to the diskette";
  return tally;
}

class fat_cut_in_directory : public image_on_drive_a {};

TEST_F(fat_cut_in_directory, AnyCutOfAWipeAndACopyOfLongNamesLeavesAtWorstAShortNameAlone) {
  std::size_t states = 0, rejected = 0;
  for (const cut_case& c : cut_cases) {
    SCOPED_TRACE(c.what);
    cut_tally tally = replay_wipe_and_copy(c, image, scratch / "REPLAY.IMG");
    EXPECT_EQ(tally.rejected, 0u) << tally.rejected << " of " << tally.states << " states; first: " << tally.first_rejection;
    EXPECT_GT(tally.states, 10u);
    states += tally.states;
    rejected += tally.rejected;
  }
  std::printf("[ replay  ] %zu states, %zu rejected\n", states, rejected);
}

}  // namespace

}  // namespace flopgen_test
