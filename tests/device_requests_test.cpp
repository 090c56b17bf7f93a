// What reaches a diskette drive request by request: its system area read
// in one request, only what a label changes read again after a command
// that was handed the medium, old directories read in runs, and no
// sector written twice in one write-out.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/services/run_state.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/image_as_device.h"
#include "tests/image_on_drive_a.h"

namespace flopgen_test {

namespace {

constexpr long long sector_bytes = 512;

unsigned word_at(const std::string& bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]) | unsigned{static_cast<unsigned char>(bytes[offset + 1])} << 8;
}

// Where an image's parts lie, in bytes, from its own parameter block.
struct layout {
  long long first_table;
  long long table_bytes;
  long long root;
  long long data;
  long long cluster_bytes;
  long long cylinder_sectors;
  long long track_sectors;
};

layout layout_of(const std::string& image) {
  layout l{};
  l.first_table = word_at(image, 0x0E) * sector_bytes;
  l.table_bytes = word_at(image, 0x16) * sector_bytes;
  l.root = l.first_table + static_cast<unsigned char>(image[0x10]) * l.table_bytes;
  l.data = l.root + word_at(image, 0x11) * 32LL;
  l.cluster_bytes = static_cast<unsigned char>(image[0x0D]) * sector_bytes;
  l.track_sectors = word_at(image, 0x18);
  l.cylinder_sectors = l.track_sectors * word_at(image, 0x1A);
  return l;
}

bool covers(const medium_read& read, long long offset) {
  return read.offset <= offset && offset < read.offset + static_cast<long long>(read.count);
}

// The reads logged from index from on that start in [begin, end).
std::vector<medium_read> reads_within(std::size_t from, long long begin, long long end) {
  std::vector<medium_read> found;
  const std::vector<medium_read>& reads = logged_medium_reads();
  for (std::size_t i = from; i < reads.size(); ++i) {
    if (reads[i].offset >= begin && reads[i].offset < end) found.push_back(reads[i]);
  }
  return found;
}

class device_requests : public image_on_drive_a {
 protected:
  void SetUp() override {
    image_on_drive_a::SetUp();
    environment.set("FLOPGEN_VERIFY", "off");
  }
};

// ---- the system area at the mount ------------------------------------------

struct mount_case {
  const char* what;
  int kilobytes;
};

class system_area_read : public device_requests, public ::testing::WithParamInterface<mount_case> {};

TEST_P(system_area_read, ComesInOneRequestFromTheBootSectorToTheData) {
  ASSERT_TRUE(make_formatted_image(image, GetParam().kilobytes));
  ASSERT_TRUE(mtools_put(image, "OLD.TXT", pattern_bytes(3000, 1)));
  layout l = layout_of(read_file(image));
  {
    fault_guard guard;
    image_as_device as_device(image);
    EXPECT_EQ(flopgen::_access("A:\\OLD.TXT", 0), 0);
    std::vector<medium_read> system = reads_within(0, 0, l.data);
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(system.size(), 1u) << "the second starts at " << system.back().offset;
    EXPECT_EQ(system.front().offset, 0);
    // A standard diskette's system area: mkfs.fat gives a 2.88 MB one a smaller root.
    EXPECT_GE(static_cast<long long>(system.front().count), l.data);
    EXPECT_LE(static_cast<long long>(system.front().count), l.data + 2 * sector_bytes);
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(table, system_area_read,
                         ::testing::Values(mount_case{"diskette_720K", 720}, mount_case{"diskette_1440K", 1440},
                                           mount_case{"diskette_2880K", 2880}),
                         [](const ::testing::TestParamInfo<mount_case>& test) { return test.param.what; });

// ---- after a command that was handed the medium ------------------------------

struct command_case {
  const char* what;
  // Done to the image before the run takes the drive: a diskette as it came.
  std::function<::testing::AssertionResult(const std::string&)> before;
  // What the command does to the image while the run waits for it.
  std::function<::testing::AssertionResult(const std::string&)> command;
  bool wiped;             // the run changed the volume before the command
  bool table_read_again;  // the FAT may have changed under the run
  const char* label;      // what the diskette is labelled in the end
};

void PrintTo(const command_case& c, std::ostream* os) { *os << c.what; }

::testing::AssertionResult nothing(const std::string&) { return ::testing::AssertionSuccess(); }

// Cluster 40 allocated, and no entry reaching it: the first change frees it.
::testing::AssertionResult lose_a_cluster(const std::string& image) {
  std::string bytes = read_file(image);
  layout l = layout_of(bytes);
  // FAT12: cluster 40's entry is the low 12 bits at 60.
  std::size_t at = static_cast<std::size_t>(l.first_table) + 40 * 3 / 2;
  bytes[at] = static_cast<char>(0xFF);
  bytes[at + 1] = static_cast<char>((static_cast<unsigned char>(bytes[at + 1]) & 0xF0) | 0x0F);
  for (long long copy = 1; copy * l.table_bytes + l.first_table < l.root; ++copy) {
    bytes.replace(static_cast<std::size_t>(l.first_table + copy * l.table_bytes), static_cast<std::size_t>(l.table_bytes),
                  bytes, static_cast<std::size_t>(l.first_table), static_cast<std::size_t>(l.table_bytes));
  }
  write_file(image, bytes);
  return ::testing::AssertionSuccess();
}

class after_command : public device_requests, public ::testing::WithParamInterface<command_case> {};

TEST_P(after_command, ReadsAgainOnlyWhatTheCommandMayHaveChanged) {
  const command_case& c = GetParam();
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "OLD.TXT", pattern_bytes(3000, 1)));
  ASSERT_TRUE(c.before(image));
  layout l = layout_of(read_file(image));
  {
    fault_guard guard;
    image_as_device as_device(image);
    // The run's wipe, then the command, then the copy.
    if (c.wiped) {
      EXPECT_EQ(flopgen::remove("A:\\OLD.TXT"), 0);
    } else {
      EXPECT_EQ(flopgen::_access("A:\\OLD.TXT", 0), 0);
    }
    std::vector<std::string> settings;
    ASSERT_EQ(flopgen::drives_child_start(flopgen::the_run().drives, &settings), 0);
    ASSERT_TRUE(c.command(image));
    std::size_t reads_before = logged_medium_reads().size();
    ASSERT_EQ(flopgen::drives_child_end(flopgen::the_run().drives), 0);
    EXPECT_TRUE(dos_write_whole("A:\\NEW.TXT", pattern_bytes(5000, 2)));
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
    bool table_read = false;
    for (const medium_read& read : reads_within(reads_before, 0, l.data)) table_read = table_read || covers(read, l.first_table);
    EXPECT_EQ(table_read, c.table_read_again);
    // What a label changes is read again whatever else is.
    std::vector<medium_read> root = reads_within(reads_before, l.root, l.data);
    std::vector<medium_read> boot = reads_within(reads_before, 0, l.first_table);
    bool root_read = !root.empty() || (!boot.empty() && covers(boot.front(), l.root));
    EXPECT_TRUE(root_read);
    EXPECT_FALSE(boot.empty());
  }
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mlabel_of(image).value, c.label);
  EXPECT_EQ(mtype_of(image, "NEW.TXT").value, pattern_bytes(5000, 2));
  EXPECT_EQ(mtype_of(image, "OLD.TXT").ok(), !c.wiped);
}

::testing::AssertionResult label_child(const std::string& image) { return mtools_label(image, "CHILD"); }

INSTANTIATE_TEST_SUITE_P(
    table, after_command,
    ::testing::Values(
        command_case{"a_label_written", nothing, label_child, true, false, "CHILD"},
        // More than a label: its file's clusters are the FAT's now, not the run's to hand out.
        command_case{"a_file_written_in_the_root", nothing,
                     [](const std::string& image) { return mtools_put(image, "CHILD.TXT", pattern_bytes(9000, 3)); },
                     true, true, ""},
        // A mend was due: a command that mends as the driver does writes the FAT too.
        command_case{"a_repair_due_when_it_started", lose_a_cluster, label_child, false, true, "CHILD"},
        command_case{"a_label_written_on_a_volume_left_as_it_came", nothing, label_child, false, false, "CHILD"}),
    [](const ::testing::TestParamInfo<command_case>& test) { return test.param.what; });

// ---- after a LABEL handed the system area ---------------------------------

// What the command run with the run's settings does: label itself, label
// killed at one of its writes, label refusing its name, or another
// program's label (mlabel), which knows nothing of the copy.
struct label_case {
  const char* what;
  const char* program;         // null: mlabel, not ours
  const char* name;            // what it is asked to write
  const char* fault;           // LABEL_FAULT for the label under faults; null for none
  int status;                  // its exit status
  bool returned;               // it handed the boot sector and the root back
  const char* label;           // what the diskette is labelled in the end
};

void PrintTo(const label_case& c, std::ostream* os) { *os << c.what; }

int run_label(const label_case& c, const std::vector<std::string>& settings, const std::string& log) {
  std::vector<std::string> changes = settings;
  if (c.fault != nullptr) changes.push_back(std::string("LABEL_FAULT=") + c.fault);
  changes.push_back("LABEL_WRITE_LOG=" + log);
  std::vector<const char*> list;
  for (const std::string& change : changes) list.push_back(change.c_str());
  list.push_back(nullptr);
  std::string argument = std::string("A:") + c.name;
  char* const arguments[] = {const_cast<char*>("label"), argument.data(), nullptr};
  return flopgen::host->run_and_wait(c.program, arguments, list.data(), nullptr);
}

class after_label : public device_requests, public ::testing::WithParamInterface<label_case> {};

TEST_P(after_label, ReadsNothingOfTheSystemAreaAgainWhereOurLabelReturnedIt) {
  const label_case& c = GetParam();
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "OLD.TXT", pattern_bytes(3000, 1)));
  layout l = layout_of(read_file(image));
  {
    fault_guard guard;
    image_as_device as_device(image);
    EXPECT_EQ(flopgen::remove("A:\\OLD.TXT"), 0);
    std::vector<std::string> settings;
    ASSERT_EQ(flopgen::drives_child_start(flopgen::the_run().drives, &settings), 0);
    bool handed = false;
    for (const std::string& setting : settings) handed = handed || setting.rfind("FLOPGEN_MEDIUM_HELD_A=", 0) == 0;
    EXPECT_TRUE(handed);
    if (c.program != nullptr) {
      EXPECT_EQ(run_label(c, settings, scratch / "labels.log"), c.status);
    } else {
      EXPECT_TRUE(mtools_label(image, c.name));
    }
    std::size_t reads_before = logged_medium_reads().size();
    ASSERT_EQ(flopgen::drives_child_end(flopgen::the_run().drives), 0);
    std::vector<medium_read> system = reads_within(reads_before, 0, l.data);
    if (c.returned) {
      EXPECT_TRUE(system.empty()) << system.size() << " reads, the first at " << system.front().offset;
    } else {
      // The boot sector and the root, as before there was a copy to hand.
      bool root_read = false;
      for (const medium_read& read : system) root_read = root_read || covers(read, l.root);
      EXPECT_TRUE(root_read);
      EXPECT_TRUE(!system.empty() && covers(system.back(), 0));
    }
    EXPECT_TRUE(dos_write_whole("A:\\NEW.TXT", pattern_bytes(5000, 2)));
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  }
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mlabel_of(image).value, c.label);
  EXPECT_EQ(mtype_of(image, "NEW.TXT").value, pattern_bytes(5000, 2));
  EXPECT_FALSE(mtype_of(image, "OLD.TXT").ok());
}

// LABEL's writes: the root's entry, then the boot sector's field.
INSTANTIATE_TEST_SUITE_P(
    table, after_label,
    ::testing::Values(label_case{"our_label", FLOPGEN_LABEL_BINARY, "CHILD", nullptr, 0, true, "CHILD"},
                      label_case{"our_label_killed_at_its_root_write", FLOPGEN_LABEL_UNDER_FAULTS, "CHILD", "1 4 1 512",
                                 128 + 9, false, ""},
                      // The run makes the boot sector's copy the root's, as fsck.fat -a would.
                      label_case{"our_label_killed_at_its_boot_sector_write", FLOPGEN_LABEL_UNDER_FAULTS, "CHILD",
                                 "1 4 2 512", 128 + 9, false, "CHILD"},
                      label_case{"our_label_failing_at_its_boot_sector_write", FLOPGEN_LABEL_UNDER_FAULTS, "CHILD",
                                 "1 1 2 512", 1, false, "CHILD"},
                      label_case{"our_label_refusing_its_name", FLOPGEN_LABEL_BINARY, "BAD*NAME", nullptr, 1, false, ""},
                      label_case{"another_programs_label", nullptr, "CHILD", nullptr, 0, false, "CHILD"}),
    [](const ::testing::TestParamInfo<label_case>& test) { return test.param.what; });

// ---- old directories -----------------------------------------------------

enum class tree_kind {
  known_at_once,                // all in the root, side by side: one request per cylinder they lie in
  each_right_after_its_parent,  // a line of folders, each inside the one before
  mixed,
};

struct tree_case {
  const char* what;
  std::vector<std::string> folders;  // made in this order, each with a file made right after it
  tree_kind kind;
};

void PrintTo(const tree_case& c, std::ostream* os) { *os << c.what; }

class old_directories : public device_requests, public ::testing::WithParamInterface<tree_case> {};

TEST_P(old_directories, AreReadInOneSweepEachSectorOnce) {
  const tree_case& c = GetParam();
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "OLD.TXT", pattern_bytes(700, 1)));
  for (const std::string& folder : c.folders) ASSERT_TRUE(mtools_mkdir(image, folder));
  for (const std::string& folder : c.folders) ASSERT_TRUE(mtools_put(image, folder + "/IN.TXT", pattern_bytes(1500, 2)));
  layout l = layout_of(read_file(image));
  {
    fault_guard guard;
    image_as_device as_device(image);
    // The first change takes stock of every directory.
    EXPECT_EQ(flopgen::remove("A:\\OLD.TXT"), 0);
    std::vector<medium_read> data_reads;
    for (const medium_read& read : reads_within(0, l.data, 1LL << 40)) {
      if (!read.after_writes) data_reads.push_back(read);
    }
    ASSERT_FALSE(data_reads.empty());
    long long sectors_read = 0;
    std::set<long long> cylinders;
    for (std::size_t i = 0; i < data_reads.size(); ++i) {
      long long first = data_reads[i].offset / sector_bytes;
      long long count = static_cast<long long>(data_reads[i].count) / sector_bytes;
      sectors_read += count;
      cylinders.insert(first / l.cylinder_sectors);
      EXPECT_EQ(first / l.cylinder_sectors, (first + count - 1) / l.cylinder_sectors) << "read " << i << " crosses a cylinder";
      if (i > 0) {
        long long previous_end = data_reads[i - 1].offset / sector_bytes +
                                 static_cast<long long>(data_reads[i - 1].count) / sector_bytes;
        EXPECT_GE(first, previous_end) << "read " << i << " goes back";
      }
    }
    // Each folder's sector, and at most the one after each read.
    long long folder_sectors = static_cast<long long>(c.folders.size()) * l.cluster_bytes / sector_bytes;
    EXPECT_GE(sectors_read, folder_sectors);
    EXPECT_LE(sectors_read, folder_sectors + static_cast<long long>(data_reads.size()));
    if (c.kind == tree_kind::known_at_once) {
      EXPECT_EQ(data_reads.size(), cylinders.size());
    }
    // The folder made right after its parent comes with it: a drive would
    // wait a whole turn for a read that starts where the last one ended.
    if (c.kind == tree_kind::each_right_after_its_parent) {
      EXPECT_LE(data_reads.size(), (c.folders.size() + 1) / 2 + cylinders.size() - 1);
    }
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  }
  EXPECT_TRUE(expect_image_sound(image));
  for (const std::string& folder : c.folders) EXPECT_EQ(mtype_of(image, folder + "/IN.TXT").value, pattern_bytes(1500, 2));
}

INSTANTIATE_TEST_SUITE_P(
    table, old_directories,
    ::testing::Values(tree_case{"folders_side_by_side", {"A", "B", "C", "D", "E", "F"}, tree_kind::known_at_once},
                      tree_case{"folders_in_folders", {"A", "A/X", "A/Y", "B", "B/X", "B/X/DEEP", "C"}, tree_kind::mixed},
                      tree_case{"folders_in_a_deep_line", {"A", "A/B", "A/B/C", "A/B/C/D", "A/B/C/D/E"},
                                tree_kind::each_right_after_its_parent}),
    [](const ::testing::TestParamInfo<tree_case>& test) { return test.param.what; });

// ---- one write-out -------------------------------------------------------

struct write_out_case {
  const char* what;
  std::function<::testing::AssertionResult(const std::string&)> before;
  std::function<void()> change;  // what the run does on A: before its write-out
};

// A long name made across a sector boundary goes out from its entry's
// sector back to its first piece's, a sync between. A root sector that
// holds the entry of one such name and the first pieces of the next must
// go out before the sector before it and after the sector after it: it
// may go out twice (once would take a turn per sector). So may a sector
// whose first write carried sectors after it: left out, it would part or
// shift that request.
std::set<long long> sectors_between_two_names(const std::string& image, const layout& l) {
  std::set<long long> ending, beginning;
  for (long long at = l.root; at < l.data; at += 32) {
    unsigned char first = static_cast<unsigned char>(image[static_cast<std::size_t>(at)]);
    if (first == 0x00) break;
    bool piece = static_cast<unsigned char>(image[static_cast<std::size_t>(at) + 11]) == 0x0F;
    if (!piece || first == 0xE5 || (first & 0x40) == 0) continue;
    long long entry = at + (first & 0x1F) * 32LL;
    if (at / sector_bytes == entry / sector_bytes) continue;
    beginning.insert(at / sector_bytes);
    ending.insert(entry / sector_bytes);
  }
  std::set<long long> both;
  for (long long sector : ending) {
    if (beginning.count(sector) != 0) both.insert(sector);
  }
  return both;
}

void PrintTo(const write_out_case& c, std::ostream* os) { *os << c.what; }

class write_out : public device_requests, public ::testing::WithParamInterface<write_out_case> {};

TEST_P(write_out, WritesEachSectorOnceAndADirectorySectorOnlyToChangeIt) {
  const write_out_case& c = GetParam();
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(c.before(image));
  std::string medium = read_file(image);
  layout l = layout_of(medium);
  {
    fault_guard guard;
    image_as_device as_device(image);
    c.change();
    std::size_t writes_before = logged_positioned_writes().size();
    ASSERT_EQ(flopgen::drives_write_out(flopgen::the_run().drives), 0);
    const std::vector<positioned_write>& writes = logged_positioned_writes();
    std::set<long long> written;
    std::set<long long> twice_allowed = sectors_between_two_names(read_file(image), l);
    std::set<long long> seen;
    for (std::size_t i = writes_before; i < writes.size(); ++i) {
      const positioned_write& w = writes[i];
      for (long long at = w.offset; at < w.offset + static_cast<long long>(w.bytes.size()); at += sector_bytes) {
        std::string bytes = w.bytes.substr(static_cast<std::size_t>(at - w.offset), sector_bytes);
        bool first_write = seen.insert(at).second;
        if (first_write && at >= l.root && at + sector_bytes < w.offset + static_cast<long long>(w.bytes.size())) {
          twice_allowed.insert(at / sector_bytes);
        }
        if (twice_allowed.count(at / sector_bytes) == 0) {
          EXPECT_TRUE(written.insert(at).second) << "sector " << at / sector_bytes << " written twice";
        }
        if (at >= l.root) {
          EXPECT_TRUE(bytes != medium.substr(static_cast<std::size_t>(at), sector_bytes))
              << "sector " << at / sector_bytes << " written as the medium held it";
        }
        medium.replace(static_cast<std::size_t>(at), sector_bytes, bytes);
      }
    }
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  }
  EXPECT_TRUE(expect_image_sound(image));
}

::testing::AssertionResult files_folders_and_a_lost_cluster(const std::string& image) {
  for (int i = 0; i < 6; ++i) {
    ::testing::AssertionResult put = mtools_put(image, "F" + std::to_string(i) + ".TXT", pattern_bytes(2000, 7));
    if (!put) return put;
  }
  ::testing::AssertionResult made = mtools_mkdir(image, "OLD");
  if (!made) return made;
  made = mtools_put(image, "OLD/IN.TXT", pattern_bytes(3000, 8));
  if (!made) return made;
  return lose_a_cluster(image);
}

void wipe_the_root_files() {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(flopgen::remove(("A:\\F" + std::to_string(i) + ".TXT").c_str()), 0);
  EXPECT_EQ(flopgen::remove("A:\\OLD\\IN.TXT"), 0);
}

// Twelve short names, then a long one whose pieces fill the root's second
// sector: its entry's sector goes first, then the one between, then the
// first, whose short names wait for its pieces.
void make_long_names() {
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(dos_write_whole("A:\\S" + std::to_string(i) + ".TXT", pattern_bytes(600, static_cast<unsigned>(i))));
  }
  EXPECT_TRUE(dos_write_whole("A:\\" + std::string(246, 'n') + ".txt", pattern_bytes(700, 99)));
}

INSTANTIATE_TEST_SUITE_P(
    table, write_out,
    ::testing::Values(write_out_case{"a_wipe_with_a_mend_due", files_folders_and_a_lost_cluster, wipe_the_root_files},
                      write_out_case{"short_names_made", nothing,
                                     [] {
                                       for (int i = 0; i < 40; ++i) {
                                         EXPECT_TRUE(dos_write_whole("A:\\N" + std::to_string(i) + ".TXT", pattern_bytes(900, 3)));
                                       }
                                     }},
                      write_out_case{"long_names_across_sectors", nothing, make_long_names},
                      // Three slots each: a name crosses nearly every boundary.
                      write_out_case{"long_names_across_every_sector", nothing,
                                     [] {
                                       for (int i = 10; i < 50; ++i) {
                                         EXPECT_TRUE(dos_write_whole("A:\\a long name number " + std::to_string(i) + ".txt",
                                                                     pattern_bytes(600, 4)));
                                       }
                                     }}),
    [](const ::testing::TestParamInfo<write_out_case>& test) { return test.param.what; });

// ---- stages that meet ------------------------------------------------------

enum class fat_and_root {
  one_request,           // the FAT copies and the root after them, as one request
  fat_then_root_apart,   // a sync between, the root after
  root_then_fat_apart,   // the wipe's order: the root first, the frees after
};

struct joining_case {
  const char* what;
  int kilobytes;
  std::vector<std::string> format;  // mkfs.fat's options beyond its defaults
  std::function<::testing::AssertionResult(const std::string&)> before;
  std::function<void()> change;
  bool as_device;
  const char* verify;
  fat_and_root expected;
};

void PrintTo(const joining_case& c, std::ostream* os) { *os << c.what; }

class joined_stages : public image_on_drive_a, public ::testing::WithParamInterface<joining_case> {};

// A request that starts where the last one ended loses the drive a whole
// turn: a device's write-out sends stages that meet, in their order, as one.
TEST_P(joined_stages, GoOutAsOneRequestWhereTheyMeetInTheirOrder) {
  const joining_case& c = GetParam();
  environment.set("FLOPGEN_VERIFY", c.verify);
  ASSERT_TRUE(make_formatted_image(image, c.kilobytes, c.format));
  ASSERT_TRUE(c.before(image));
  layout l = layout_of(read_file(image));
  std::vector<positioned_write> writes;
  {
    fault_guard guard;
    std::optional<image_as_device> as_device;
    if (c.as_device) as_device.emplace(image);
    c.change();
    std::size_t writes_before = logged_positioned_writes().size();
    ASSERT_EQ(flopgen::drives_write_out(flopgen::the_run().drives), 0);
    writes.assign(logged_positioned_writes().begin() + static_cast<long>(writes_before), logged_positioned_writes().end());
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  }
  auto end_of = [](const positioned_write& w) { return w.offset + static_cast<long long>(w.bytes.size()); };
  const positioned_write* table = nullptr;
  const positioned_write* root = nullptr;
  for (const positioned_write& w : writes) {
    if (table == nullptr && w.offset == l.first_table) table = &w;
    if (root == nullptr && w.offset <= l.root && l.root < end_of(w)) root = &w;
  }
  ASSERT_NE(table, nullptr);
  ASSERT_NE(root, nullptr);
  switch (c.expected) {
    case fat_and_root::one_request:
      EXPECT_EQ(table, root) << "the root's first sector goes in a request of its own at " << root->offset / sector_bytes;
      break;
    case fat_and_root::fat_then_root_apart:
      EXPECT_LT(table, root);
      EXPECT_GT(root->barriers_before, table->barriers_before) << "no sync between the FAT and the root";
      break;
    case fat_and_root::root_then_fat_apart:
      EXPECT_LT(root, table);
      EXPECT_GT(table->barriers_before, root->barriers_before) << "the frees not synced after the root";
      break;
  }
  // The data goes a cylinder per request where each is read back.
  if (c.as_device && c.expected != fat_and_root::fat_then_root_apart) {
    for (std::size_t i = 1; i < writes.size(); ++i) {
      if (writes[i].offset >= l.data) continue;
      EXPECT_NE(writes[i].offset, end_of(writes[i - 1])) << "write " << i << " starts where the one before ended";
    }
  }
  EXPECT_TRUE(expect_image_sound(image));
}

void make_short_names(int count) {
  for (int i = 0; i < count; ++i) EXPECT_TRUE(dos_write_whole("A:\\N" + std::to_string(i) + ".TXT", pattern_bytes(900, 3)));
}

::testing::AssertionResult old_files(const std::string& image) {
  for (int i = 0; i < 5; ++i) {
    ::testing::AssertionResult put = mtools_put(image, "OLD" + std::to_string(i) + ".TXT", pattern_bytes(2000, 7));
    if (!put) return put;
  }
  return ::testing::AssertionSuccess();
}

void wipe_old_files() {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(flopgen::remove(("A:\\OLD" + std::to_string(i) + ".TXT").c_str()), 0);
}

// mtools packs long names across sector boundaries: each let go from its
// first piece's sector on to its entry's, the next sector.
::testing::AssertionResult old_long_names(const std::string& image) {
  for (int i = 0; i < 6; ++i) {
    ::testing::AssertionResult put =
        mtools_put(image, "an old long name number " + std::to_string(i) + " of some length.txt", pattern_bytes(700, 5));
    if (!put) return put;
  }
  return ::testing::AssertionSuccess();
}

void wipe_old_long_names() {
  for (int i = 0; i < 6; ++i) {
    std::string name = "A:\\an old long name number " + std::to_string(i) + " of some length.txt";
    EXPECT_EQ(flopgen::remove(name.c_str()), 0);
  }
}

// A FAT16 volume whose two tables (62 sectors each, side by side) end one
// sector before the device's largest request from sector 1 does: the root's
// first sector still fits in it, a second does not.
const std::vector<std::string> tables_that_nearly_fill_a_request = {"-F", "16", "-s", "1", "-g", "2/63"};

INSTANTIATE_TEST_SUITE_P(
    table, joined_stages,
    ::testing::Values(
        joining_case{"names_made_on_a_device", 1440, {}, nothing, [] { make_short_names(20); }, true, "off",
                     fat_and_root::one_request},
        joining_case{"names_made_on_a_device_verified", 1440, {}, nothing, [] { make_short_names(20); }, true, "on",
                     fat_and_root::one_request},
        joining_case{"names_made_on_a_720K_device", 720, {}, nothing, [] { make_short_names(20); }, true, "on",
                     fat_and_root::one_request},
        // One table of one sector: its changed sector ends where the root begins.
        joining_case{"names_made_on_an_image", 160, {"-f", "1"}, nothing, [] { make_short_names(20); }, false, "off",
                     fat_and_root::fat_then_root_apart},
        joining_case{"names_made_on_a_device_with_one_table", 160, {"-f", "1"}, nothing, [] { make_short_names(20); }, true,
                     "on", fat_and_root::one_request},
        joining_case{"a_wipe_on_a_device", 1440, {}, old_files, wipe_old_files, true, "off",
                     fat_and_root::root_then_fat_apart},
        joining_case{"long_names_let_go_across_sectors_on_a_device", 1440, {}, old_long_names, wipe_old_long_names, true,
                     "off", fat_and_root::root_then_fat_apart},
        joining_case{"a_root_sector_that_fits_one_request", 8000, tables_that_nearly_fill_a_request, nothing,
                     [] { make_short_names(5); }, true, "off", fat_and_root::one_request},
        joining_case{"root_sectors_too_many_for_one_request", 8000, tables_that_nearly_fill_a_request, nothing,
                     [] { make_short_names(20); }, true, "off", fat_and_root::fat_then_root_apart}),
    [](const ::testing::TestParamInfo<joining_case>& test) { return test.param.what; });

}  // namespace

}  // namespace flopgen_test
