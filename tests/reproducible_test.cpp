// SOURCE_DATE_EPOCH: the time a reproducible build fixes, read as the
// convention says, stamped in UTC, and two whole runs at different times and
// in different folders giving the same images byte for byte; and the unused
// bytes the FAT driver writes being zero over a medium full of garbage.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_time.h"
#include "platform/drives/drives.h"
#include "tests/fat_tools.h"
#include "tests/image_on_drive_a.h"
#include "tests/program_run.h"
#include "tests/scoped_environment.h"
#include "tests/transcript.h"
#include "tests/dos_open_flags.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

// A FAT date and time as their fields, so a failure reads as a date.
struct stamp_fields {
  int year, month, day, hour, minute, second;
  bool operator==(const stamp_fields&) const = default;
};

void PrintTo(const stamp_fields& s, std::ostream* os) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", s.year, s.month, s.day, s.hour, s.minute,
                s.second);
  *os << text;
}

// The date holds 7 bits of years since 1980, 4 of month and 5 of day; the time holds 5 bits of
// hour, 6 of minute and 5 of two-second steps. Date 0x576E gives year 43, month 11, day 14:
// 2023-11-14.
stamp_fields unpacked(unsigned date, unsigned time) {
  return {1980 + static_cast<int>(date >> 9), static_cast<int>(date >> 5 & 0x0F), static_cast<int>(date & 0x1F),
          static_cast<int>(time >> 11),       static_cast<int>(time >> 5 & 0x3F), static_cast<int>(time & 0x1F) * 2};
}

// ---- the variable and the stamps it gives ----

TEST(source_date, ValuesAreTakenAsTheConventionSays) {
  struct value_case {
    const char* value;  // null: not set at all
    flopgen::source_date expected;
    long long seconds;  // when set
  };
  // The two 19-digit rows stand on either side of the largest long long, so the overflow test has
  // to be exact. Leading zeros stay decimal: 0012 is 12, not octal 10.
  const value_case cases[] = {
      {nullptr, flopgen::source_date_unset, 0},
      {"", flopgen::source_date_unset, 0},
      {"0", flopgen::source_date_set, 0},
      {"1700000000", flopgen::source_date_set, 1700000000},
      {"0012", flopgen::source_date_set, 12},
      {"9223372036854775807", flopgen::source_date_set, LLONG_MAX},
      {"9223372036854775808", flopgen::source_date_malformed, 0},
      {"99999999999999999999999", flopgen::source_date_malformed, 0},
      {"12a", flopgen::source_date_malformed, 0},
      {"-1", flopgen::source_date_malformed, 0},
      {"+1", flopgen::source_date_malformed, 0},
      {" 1", flopgen::source_date_malformed, 0},
      {"1 ", flopgen::source_date_malformed, 0},
      {"1.5", flopgen::source_date_malformed, 0},
      {"0x10", flopgen::source_date_malformed, 0},
  };
  for (const value_case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(not set)" : std::string("\"") + c.value + "\"");
    scoped_environment setting;
    if (c.value == nullptr) setting.unset("SOURCE_DATE_EPOCH");
    else setting.set("SOURCE_DATE_EPOCH", c.value);
    // No row expects -7, so a call that reports a set value without storing the seconds fails
    // below.
    long long seconds = -7;
    EXPECT_EQ(flopgen::source_date_epoch(flopgen::the_run().configuration, &seconds), c.expected);
    if (c.expected == flopgen::source_date_set) {
      EXPECT_EQ(seconds, c.seconds);
    }
  }
}

stamp_fields utc_stamp(long long seconds) {
  flopgen::dos_stamp stamp = flopgen::dos_stamp_from_utc_seconds(seconds);
  return unpacked(stamp.date, stamp.time);
}

TEST(source_date, StampsAreUtcWhateverTheZoneAndClampedToWhatFatHolds) {
  // A zone far from UTC, so a stamp taken in local time shows.
  scoped_environment environment;
  environment.set("TZ", "EST5");
  ::tzset();
  struct stamp_case {
    long long seconds;
    stamp_fields expected;
  };
  // 315532800 is the first second of 1980 in UTC. Earlier values are expected to give that day,
  // and values past 4354819199 the last stamp; in between, an odd second rounds down, 3 to 2.
  const stamp_case cases[] = {
      {0, {1980, 1, 1, 0, 0, 0}},                    // before FAT's first day
      {315532799, {1980, 1, 1, 0, 0, 0}},
      {315532800, {1980, 1, 1, 0, 0, 0}},
      {315532803, {1980, 1, 1, 0, 0, 2}},            // 2-second steps
      {951782400, {2000, 2, 29, 0, 0, 0}},           // a leap day of a century
      {1700000000, {2023, 11, 14, 22, 13, 20}},
      {1709251199, {2024, 2, 29, 23, 59, 58}},
      {4107542400, {2100, 3, 1, 0, 0, 0}},           // 2100 has no 29 February
      {4354819199, {2107, 12, 31, 23, 59, 58}},      // FAT's last stamp
      {4354819200, {2107, 12, 31, 23, 59, 58}},
      {LLONG_MAX, {2107, 12, 31, 23, 59, 58}},
  };
  for (const stamp_case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(utc_stamp(c.seconds), c.expected);
  }
  // The host's own UTC calendar judges a sweep over the whole FAT range.
  for (long long seconds = 315532800; seconds <= 4354819199; seconds += 7777777) {
    // Each step is 90 days, 29 minutes and 37 seconds, so the sweep moves through hours, minutes
    // and odd and even seconds as well as dates.
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ASSERT_NE(::gmtime_r(&t, &utc), nullptr);
    stamp_fields expected{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec / 2 * 2};
    // Stops at the first mismatch, since one wrong rule could otherwise fail hundreds of samples.
    ASSERT_EQ(utc_stamp(seconds), expected) << seconds;
  }
}

// ---- raw image bytes (FAT12 and FAT16 with a fixed root) ----

struct raw_image {
  // A copy in memory: changes reach the file only when the bytes are written back, as
  // make_garbage_medium does.
  std::string bytes;
  // All byte counts or byte offsets from the start of the image, except root_entries, which counts
  // 32-byte slots.
  std::size_t sector_bytes = 0, cluster_bytes = 0, root_at = 0, root_entries = 0, data_at = 0, fat_at = 0;
  // Data clusters are numbered from 2, so valid numbers run from 2 to clusters + 1.
  unsigned clusters = 0;

  explicit raw_image(const std::string& path) : bytes(read_file(path)) {
    // Too short for a boot sector: the geometry stays zero, and label_stamp then has no root slots
    // to look at and returns nothing.
    if (bytes.size() < 512) return;
    sector_bytes = word(0x0B);
    cluster_bytes = sector_bytes * byte(0x0D);
    // The reserved sectors come first, then the FAT copies, the fixed root and the data. With
    // 512-byte sectors, 1 reserved sector, 2 FATs of 9 sectors and 224 root entries, fat_at is
    // 512, root_at 9728 and data_at 16896.
    fat_at = word(0x0E) * sector_bytes;
    root_at = fat_at + byte(0x10) * word(0x16) * sector_bytes;
    root_entries = word(0x11);
    // Rounded up to a whole sector, because the data area starts on a sector boundary even when
    // the root entries do not fill their last one.
    data_at = root_at + (root_entries * 32 + sector_bytes - 1) / sector_bytes * sector_bytes;
    // The 16-bit sector count is zero when the total is kept in the 32-bit field at 0x20.
    std::size_t total = word(0x13) != 0 ? word(0x13) : (word(0x20) | word(0x22) << 16);
    clusters = static_cast<unsigned>((total * sector_bytes - data_at) / cluster_bytes);
  }
  // Where char is signed, a byte such as 0xE5 would turn into a huge unsigned number without the
  // cast, and the comparisons with markers would fail.
  unsigned byte(std::size_t at) const { return static_cast<unsigned char>(bytes[at]); }
  // Low byte first, as FAT stores its numbers: 0x00 0x02 reads as 512.
  std::size_t word(std::size_t at) const { return byte(at) | byte(at + 1) << 8; }
  // The number of clusters alone decides the FAT type; every walk through a chain depends on this
  // choice.
  bool fat12() const { return clusters < 4085; }
  unsigned next(unsigned cluster) const {
    if (!fat12()) return static_cast<unsigned>(word(fat_at + 2 * cluster));
    // Two FAT12 entries share three bytes. Cluster 4 reads the word at offset 6 and keeps its low
    // 12 bits; cluster 5 reads the word at offset 7 and keeps its high 12 bits.
    std::size_t pair = word(fat_at + cluster * 3 / 2);
    return static_cast<unsigned>(cluster % 2 == 0 ? pair & 0xFFF : pair >> 4);
  }
  bool end_of_chain(unsigned cluster) const { return cluster >= (fat12() ? 0xFF8u : 0xFFF8u); }
  std::size_t cluster_at(unsigned cluster) const { return data_at + (cluster - 2) * cluster_bytes; }
  std::vector<unsigned> chain(unsigned first) const {
    std::vector<unsigned> clusters_of;
    // The size test ends the walk on a chain that loops back on itself. A first cluster of 0,
    // which an empty file has, gives an empty chain.
    for (unsigned c = first; c >= 2 && !end_of_chain(c) && clusters_of.size() <= clusters; c = next(c)) {
      clusters_of.push_back(c);
    }
    return clusters_of;
  }
  // The label entry's stamp in the root, if it has one.
  std::optional<stamp_fields> label_stamp() const {
    for (std::size_t i = 0; i < root_entries; ++i) {
      std::size_t at = root_at + 32 * i;
      // A first byte of 0x00 marks a slot never used, with nothing in use after it.
      if (byte(at) == 0x00) break;
      // 0xE5 marks a deleted entry. Long-name pieces have attribute 0x0F, which includes the label
      // bit 0x08, so they must be ruled out before that bit can be trusted to mean a label.
      if (byte(at) == 0xE5 || byte(at + 11) == 0x0F || (byte(at + 11) & 0x08) == 0) continue;
      return unpacked(static_cast<unsigned>(word(at + 24)), static_cast<unsigned>(word(at + 22)));
    }
    return std::nullopt;
  }
  // Left as four raw bytes, since the tests only ask whether two serials are equal.
  std::string serial() const { return bytes.substr(0x27, 4); }
};

// ---- whole runs ----

// Drive A: a changer of images in out/ of a program folder of its own, with
// the build's label on PATH, over a layout whose files have fixed stamps.
struct run_folder {
  // Must stay declared before out, whose initializer uses p.folder.
  installed_program p;
  std::string out = p.folder / "out";

  run_folder() {
    make_folders(out);
    // run sets PATH to p.commands alone, so the program has to find label there under exactly this
    // name.
    fs::copy_file(FLOPGEN_LABEL_BINARY, p.commands + "/label");
    struct layout_entry {
      std::string path;
      std::string bytes;
      long long mtime;
    };
    // The times are even, so FAT's 2-second steps lose nothing of them. The sizes run from a few
    // bytes to many clusters, one a single byte over a 512-byte sector, and one name needs
    // long-name entries.
    const layout_entry layout[] = {
        {"ENG/DISK1/README.TXT", "Read me.\r\n", 1000000000},
        {"ENG/DISK1/SETUP.EXE", pattern_bytes(40000, 1), 1100000002},
        {"ENG/DISK1/long name.text", pattern_bytes(777, 2), 1200000004},
        {"ENG/DISK2/DATA.BIN", pattern_bytes(513, 3), 1300000006},
    };
    for (const layout_entry& file : layout) {
      std::string path = p.folder / ("DISKS/" + file.path);
      write_file(path, file.bytes);
      // Access time, then modification time. This has to follow write_file, since writing would
      // set the modification time to now and make the two runs' sources differ.
      struct timespec times[2] = {{static_cast<time_t>(file.mtime), 0}, {static_cast<time_t>(file.mtime), 0}};
      // A fatal ASSERT returns from its function with a value, which a constructor cannot do;
      // ADD_FAILURE records the failure and goes on.
      if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "cannot stamp " << path;
    }
  }

  std::string image(int disk) const { return out + "/DISK" + std::to_string(disk) + ".IMG"; }

  // An empty epoch counts as not set, and overrides any the tests inherit.
  run_result run(const std::string& epoch) const {
    run_options options;
    options.arguments = {"a"};
    options.keys = "eyy";
    // The %d stands for the diskette's number, matching the names image() builds.
    options.environment = {{"FLOPGEN_DRIVE_A", out + "/DISK%d.IMG"},
                           {"PATH", p.commands},
                           {"TZ", "UTC"},
                           {"SOURCE_DATE_EPOCH", epoch}};
    return run_program(p.program, options);
  }
};

// Has to match the number of DISK folders that run_folder lays out under ENG.
constexpr int disks_written = 2;

TEST(reproducible_run, TwoRunsAtDifferentTimesGiveTheSameImagesOnlyForTheSameEpoch) {
  struct pair_case {
    std::string what;
    std::string first_epoch, second_epoch;
    bool identical;
  };
  const std::vector<pair_case> cases = {
      {"the same epoch", "1700000000", "1700000000", true},
      {"no epoch (the control: serials and stamps differ)", "", "", false},
      {"another epoch", "1700000000", "1600000000", false},
  };
  // The folders are kept until the end because their images are compared after all the runs.
  // Making every first run before the pause lets one sleep serve all the cases.
  std::vector<std::unique_ptr<run_folder>> firsts, seconds;
  for (const pair_case& c : cases) {
    firsts.push_back(std::make_unique<run_folder>());
    run_result r = firsts.back()->run(c.first_epoch);
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
  }
  // Past the next 2-second step of the clock: its stamps would differ now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  for (const pair_case& c : cases) {
    // A new folder rather than the first one again, so a path that leaked into an image would show
    // as a difference.
    seconds.push_back(std::make_unique<run_folder>());
    run_result r = seconds.back()->run(c.second_epoch);
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const pair_case& c = cases[i];
    SCOPED_TRACE(c.what);
    std::vector<std::string> serials;
    for (int disk = 1; disk <= disks_written; ++disk) {
      SCOPED_TRACE(disk);
      raw_image first(firsts[i]->image(disk));
      raw_image second(seconds[i]->image(disk));
      ASSERT_EQ(first.bytes.size(), 1474560u);
      // The byte loop below indexes both images by the first one's size, so a difference in length
      // has to stop the test here.
      ASSERT_EQ(second.bytes.size(), first.bytes.size());
      EXPECT_TRUE(expect_image_sound(firsts[i]->image(disk)));
      // Without this, two runs that both failed to write a label would still pass as identical.
      ASSERT_TRUE(first.label_stamp().has_value());
      ASSERT_TRUE(second.label_stamp().has_value());
      if (c.identical) {
        // Counting the differences and keeping the first offset gives a readable failure;
        // comparing the strings directly would print both whole images.
        std::size_t differing = 0, first_difference = 0;
        for (std::size_t at = 0; at < first.bytes.size(); ++at) {
          if (first.bytes[at] == second.bytes[at]) continue;
          if (differing++ == 0) first_difference = at;
        }
        EXPECT_EQ(differing, 0u) << "first at byte " << first_difference;
      } else {
        EXPECT_NE(first.serial(), second.serial());
      }
      // With no epoch the label stamps come from the clock, and that case is judged by its serials
      // alone.
      if (c.first_epoch != c.second_epoch && !c.first_epoch.empty()) {
        EXPECT_NE(first.label_stamp(), second.label_stamp());
      }
      serials.push_back(first.serial());
    }
    // Two diskettes of one run still differ.
    EXPECT_NE(serials[0], serials[1]);
  }
  // The files keep their own dates whatever the epoch (the pair of
  // different epochs).
  auto files = mtools_files(firsts[2]->image(1));
  // Index 2 is the row with different epochs, so reordering the table would change what is
  // compared here.
  auto other = mtools_files(seconds[2]->image(1));
  ASSERT_TRUE(files.ok() && other.ok()) << files.messages << other.messages;
  // The files of DISK1 in the layout: README.TXT, SETUP.EXE and the one with a long name.
  ASSERT_EQ(files.value.size(), 3u);
  ASSERT_EQ(other.value.size(), files.value.size());
  for (std::size_t f = 0; f < files.value.size(); ++f) {
    EXPECT_EQ(files.value[f].path, other.value[f].path);
    EXPECT_EQ(files.value[f].mtime, other.value[f].mtime) << files.value[f].path;
  }
  // The label's stamp is the epoch itself, 1700000000 in UTC.
  EXPECT_EQ(raw_image(firsts[0]->image(1)).label_stamp(), (stamp_fields{2023, 11, 14, 22, 13, 20}));
}

// ---- label alone ----

TEST(label_with_epoch, StampsTheLabelEntryFromTheEpochInUtc) {
  struct label_case {
    std::string epoch;
    stamp_fields expected;
  };
  // 951868799 is 23:59:59 on a leap day, so its odd second becomes 58. 0 lies before FAT's range
  // and 5000000000 after it, so each is expected at the nearer end.
  const label_case cases[] = {
      {"1700000000", {2023, 11, 14, 22, 13, 20}},
      {"951868799", {2000, 2, 29, 23, 59, 58}},
      {"0", {1980, 1, 1, 0, 0, 0}},
      {"5000000000", {2107, 12, 31, 23, 59, 58}},
  };
  for (const label_case& c : cases) {
    SCOPED_TRACE(c.epoch);
    scratch_folder scratch;
    std::string image = scratch / "DISK.IMG";
    // Formatted without a name, so the stamp checked below belongs to an entry that label itself
    // had to write.
    ASSERT_TRUE(make_formatted_image(image, 1440));
    run_options options;
    options.arguments = {"a:", "RELEASE"};
    // Five hours off UTC: a stamp in local time would show it.
    options.environment = {{"FLOPGEN_DRIVE_A", image}, {"TZ", "EST5"}, {"SOURCE_DATE_EPOCH", c.epoch}};
    run_result r = run_program(FLOPGEN_LABEL_BINARY, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(raw_image(image).label_stamp(), c.expected);
    EXPECT_TRUE(expect_image_sound(image));
    EXPECT_EQ(mlabel_of(image).value, "RELEASE");
  }
}

// ---- a malformed value ----

TEST(malformed_epoch, FlopgenAndLabelSayItInOneLineAndChangeNothing) {
  const std::string line = std::string(flopgen::source_date_malformed_text) + "\n";
  const char* const values[] = {"12a", "-1", " 1700000000", "1700000000.5", "0x10", "99999999999999999999"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    run_folder f;
    // Placed where the run would write its first diskette, so even a partial format or copy would
    // change these bytes.
    ASSERT_TRUE(make_formatted_image(f.image(1), 1440, {"-n", "BEFORE"}));
    const std::string before = read_file(f.image(1));

    run_result r = f.run(value);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // not even the dialogue's first line
    EXPECT_EQ(r.err, "flopgen: " + line);
    // DISK2.IMG must not appear either: the run is expected to end before it makes any image.
    EXPECT_EQ(folder_names(f.out), std::vector<std::string>{"DISK1.IMG"});
    // Compared inside EXPECT_TRUE so that a failure does not print the whole image.
    EXPECT_TRUE(read_file(f.image(1)) == before) << "flopgen changed the image";

    run_options options;
    options.arguments = {"a:", "NEW"};
    options.environment = {{"FLOPGEN_DRIVE_A", f.image(1)}, {"TZ", "UTC"}, {"SOURCE_DATE_EPOCH", value}};
    // Uses the image that flopgen has just been shown to leave alone, so before still serves as
    // the reference.
    r = run_program(FLOPGEN_LABEL_BINARY, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "label: " + line);
    EXPECT_TRUE(read_file(f.image(1)) == before) << "label changed the image";
  }
}

// ---- unused bytes the driver writes ----

// The entry in use of name (its 11 bytes) among a directory's slots.
std::optional<std::size_t> find_entry(const raw_image& raw, const std::vector<std::size_t>& slots,
                                      const std::string& name) {
  for (std::size_t at : slots) {
    if (raw.byte(at) == 0x00) break;
    // The 11 bytes are padded with spaces and have no dot: ONE.BIN is stored as ONE, five spaces,
    // BIN. A deleted entry cannot match, as its first byte has become 0xE5.
    if (raw.bytes.compare(at, 11, name) == 0 && raw.byte(at + 11) != 0x0F) return at;
  }
  return std::nullopt;
}

std::vector<std::size_t> root_slots(const raw_image& raw) {
  std::vector<std::size_t> slots;
  // The fixed root lies before the data area and has no chain, so its slots follow from the entry
  // count alone.
  for (std::size_t i = 0; i < raw.root_entries; ++i) slots.push_back(raw.root_at + 32 * i);
  return slots;
}

std::vector<std::size_t> directory_slots(const raw_image& raw, unsigned first_cluster) {
  std::vector<std::size_t> slots;
  // Slots come in chain order, which need not be disk order, because a directory that grows may
  // get a cluster anywhere.
  for (unsigned c : raw.chain(first_cluster)) {
    for (std::size_t i = 0; i < raw.cluster_bytes / 32; ++i) slots.push_back(raw.cluster_at(c) + 32 * i);
  }
  return slots;
}

// Must not be zero, since nonzero() is how the test tells leftovers from zero fill.
constexpr char garbage = static_cast<char>(0xA5);

class zero_fill : public image_on_drive_a {
 protected:
  // SUB's chain length before the test adds files, kept to prove later that the directory grew.
  std::size_t sub_clusters_before = 0;

  // A formatted image with a subdirectory and a file, every free cluster
  // then filled with garbage, as a used diskette's free space is.
  void make_garbage_medium() {
    ASSERT_TRUE(make_formatted_image(image, 1440, {"-n", "USED"}));
    ASSERT_EQ(run_tool({"mmd", "-i", image, "::SUB"}).status, 0);
    // All of its bytes are nonzero, so remains of the old file in the slack of its shorter
    // replacement would show just as garbage does.
    write_file(scratch / "old", std::string(3000, 'x'));
    ASSERT_EQ(run_tool({"mcopy", "-i", image, scratch / "old", "::REPLACED.TXT"}).status, 0);
    raw_image raw(image);
    auto sub = find_entry(raw, root_slots(raw), "SUB        ");
    ASSERT_TRUE(sub.has_value());
    // Offset 26 of an entry holds the first cluster, which is the whole number on FAT12 and FAT16.
    sub_clusters_before = raw.chain(static_cast<unsigned>(raw.word(*sub + 26))).size();
    for (unsigned c = 2; c < raw.clusters + 2; ++c) {
      // A FAT entry of 0 means free. Filling only those clusters leaves the directories and
      // REPLACED.TXT intact, so the image stays a valid volume.
      if (raw.next(c) == 0) raw.bytes.replace(raw.cluster_at(c), raw.cluster_bytes, raw.cluster_bytes, garbage);
    }
    write_file(image, raw.bytes);
  }

  static bool write_dos_file(const std::string& path, const std::string& bytes) {
    int handle = flopgen::_sopen(path.c_str(), o_create, sh_denyno, s_iread_write);
    if (handle < 0) return false;
    bool written = bytes.empty() || flopgen::_write(handle, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                                        static_cast<int>(bytes.size());
    // The close stands first in the condition, so the handle is given back even when the write
    // failed.
    return flopgen::_close(handle) == 0 && written;
  }
};

// Nonzero bytes in [from, to).
std::size_t nonzero(const raw_image& raw, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  for (std::size_t at = from; at < to; ++at) count += raw.bytes[at] != 0;
  return count;
}

TEST_F(zero_fill, SlackOfLastClustersAndNewDirectorySlotsAreZeroOverGarbage) {
  make_garbage_medium();
  struct file_case {
    std::string dos_path;
    std::string short_name;  // as the entry holds it
    std::size_t size;
  };
  // The sizes leave nearly a whole cluster of slack, a single byte of it, or a second cluster with
  // one byte used. The last file is shorter than the 3000 bytes it replaces.
  const std::vector<file_case> files = {
      {"A:\\ONE.BIN", "ONE     BIN", 1},
      {"A:\\SECTOR.BIN", "SECTOR  BIN", 511},
      {"A:\\OVER.BIN", "OVER    BIN", 513},
      {"A:\\LONGER.BIN", "LONGER  BIN", 5000},
      {"A:\\REPLACED.TXT", "REPLACEDTXT", 700},
  };
  for (const file_case& f : files) {
    ASSERT_TRUE(write_dos_file(f.dos_path, pattern_bytes(f.size, 9))) << f.dos_path;
  }
  // More entries than SUB's one cluster holds, so it grows.
  constexpr int sub_files = 40;
  for (int n = 0; n < sub_files; ++n) {
    // The sizes run from 100 to 139 bytes, so each file fits in one cluster and leaves slack to
    // check.
    ASSERT_TRUE(write_dos_file("A:\\SUB\\F" + std::to_string(n) + ".TXT", pattern_bytes(static_cast<std::size_t>(100 + n), 10))) << n;
  }
  // Closed before the image file is read back, so the raw checks see what the drive left on the
  // medium.
  ASSERT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  EXPECT_TRUE(expect_image_sound(image));

  raw_image raw(image);
  std::vector<std::size_t> root = root_slots(raw);
  for (const file_case& f : files) {
    SCOPED_TRACE(f.dos_path);
    auto at = find_entry(raw, root, f.short_name);
    ASSERT_TRUE(at.has_value());
    std::vector<unsigned> chain = raw.chain(static_cast<unsigned>(raw.word(*at + 26)));
    // Rounded up to whole clusters: with 512-byte clusters, 513 bytes take 2 and 5000 take 10.
    ASSERT_EQ(chain.size(), (f.size + raw.cluster_bytes - 1) / raw.cluster_bytes);
    std::size_t last = raw.cluster_at(chain.back());
    // Bytes of the file in its last cluster. For 513 bytes in two 512-byte clusters this is 1, and
    // the other 511 must be zero.
    std::size_t used = f.size - (chain.size() - 1) * raw.cluster_bytes;
    EXPECT_EQ(raw.bytes.substr(last, used), pattern_bytes(f.size, 9).substr(f.size - used));
    EXPECT_EQ(nonzero(raw, last + used, last + raw.cluster_bytes), 0u) << "slack of cluster " << chain.back();
  }

  auto sub = find_entry(raw, root, "SUB        ");
  ASSERT_TRUE(sub.has_value());
  std::vector<unsigned> sub_chain = raw.chain(static_cast<unsigned>(raw.word(*sub + 26)));
  // Without growth, the unused slots would all lie in clusters that existed before the garbage was
  // laid down, and the check for zeros would prove nothing.
  ASSERT_GT(sub_chain.size(), sub_clusters_before) << "the subdirectory did not grow";
  std::vector<std::size_t> slots = directory_slots(raw, sub_chain.front());
  std::size_t in_use = 0;
  while (in_use < slots.size() && raw.byte(slots[in_use]) != 0x00) ++in_use;
  // The 2 stands for the entries . and .. that open a subdirectory. It is a lower bound, as
  // long-name pieces would take slots too.
  EXPECT_GE(in_use, static_cast<std::size_t>(2 + sub_files));
  // The first 0x00 already ends the directory for a reader, so only a raw look at the slots behind
  // it can find garbage there.
  for (std::size_t s = in_use; s < slots.size(); ++s) {
    EXPECT_EQ(nonzero(raw, slots[s], slots[s] + 32), 0u) << "unused slot " << s << " of SUB";
  }
  for (int n = 0; n < sub_files; ++n) {
    std::string name = "F" + std::to_string(n);
    // Pads the base name to 8 bytes, so F7 becomes F7, six spaces, TXT.
    name += std::string(8 - name.size(), ' ') + "TXT";
    auto at = find_entry(raw, slots, name);
    ASSERT_TRUE(at.has_value()) << name;
    std::vector<unsigned> chain = raw.chain(static_cast<unsigned>(raw.word(*at + 26)));
    ASSERT_EQ(chain.size(), 1u) << name;
    std::size_t cluster = raw.cluster_at(chain[0]);
    // File n holds 100 + n bytes, so its slack starts that far into its only cluster.
    EXPECT_EQ(nonzero(raw, cluster + 100 + static_cast<std::size_t>(n), cluster + raw.cluster_bytes), 0u) << name;
  }
  // The fixture itself: garbage is still there where nothing was written.
  std::size_t garbage_clusters = 0;
  for (unsigned c = 2; c < raw.clusters + 2; ++c) {
    // The first byte is enough, since the fill covered whole free clusters. If few were left, the
    // zeros found above might come from a clean medium and not from the driver.
    if (raw.next(c) == 0 && raw.bytes[raw.cluster_at(c)] == garbage) ++garbage_clusters;
  }
  EXPECT_GT(garbage_clusters, 2000u);
}

}  // namespace

}  // namespace flopgen_test
