// The write-behind store: what a crash at any write of its flushes leaves,
// the order of a flush's phases, a write fault at each point a run flushes,
// a device written before the console says more, and how few writes a
// diskette of the bench's kind costs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <regex>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_calls.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/image_as_device.h"
#include "tests/in_process_run.h"
#include "tests/loop_device.h"
#include "tests/notice_texts.h"
#include "tests/program_run.h"
#include "tests/run_with_deadline.h"
#include "tests/volume_check.h"
#include "tests/write_faults.h"
#include "tests/dos_open_flags.h"
#include "tests/scoped_environment.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

std::string fault_line(const std::string& image) { return drive_line("flopgen", 'A', image, write_fault_why); }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void write_dos_file(const std::string& path, const std::string& bytes) {
  int handle = flopgen::_sopen(path.c_str(), o_create, sh_denyno, s_iread_write);
  ASSERT_GE(handle, 0) << path;
  for (std::size_t at = 0; at < bytes.size(); at += 16384) {
    unsigned count = static_cast<unsigned>(std::min<std::size_t>(16384, bytes.size() - at));
    ASSERT_EQ(flopgen::_write(handle, bytes.data() + at, count), static_cast<int>(count)) << path;
  }
  ASSERT_EQ(flopgen::_close(handle), 0) << path;
}

// ---- the areas of a volume, from its boot sector ----

struct areas {
  long long fat_at = 0, fat_bytes = 0, fat_copies = 0, root_at = 0, data_at = 0, cluster_bytes = 0;
};

unsigned get16(const std::string& image, std::size_t at) {
  return static_cast<unsigned char>(image[at]) | unsigned{static_cast<unsigned char>(image[at + 1])} << 8;
}

areas areas_of(const std::string& image) {
  areas a;
  long long sector = get16(image, 11);
  a.cluster_bytes = sector * static_cast<unsigned char>(image[13]);
  a.fat_at = sector * get16(image, 14);
  a.fat_copies = static_cast<unsigned char>(image[16]);
  a.fat_bytes = sector * get16(image, 22);
  a.root_at = a.fat_at + a.fat_copies * a.fat_bytes;
  a.data_at = a.root_at + (32LL * get16(image, 17) + sector - 1) / sector * sector;
  return a;
}

unsigned fat16_entry(const std::string& image, const areas& a, unsigned cluster) {
  return get16(image, static_cast<std::size_t>(a.fat_at) + 2 * cluster);
}

const entry_fact* entry_named(const volume_facts& facts, const std::string& path) {
  for (const entry_fact& e : facts.entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// ---- 1. crash replay over flushes that go through every phase ----

// Which kind of bytes a write puts on the medium.
enum write_class { class_file_data, class_new_directory, class_table, class_directory, class_other };

// directory_clusters: those of the finished volume; a new one is free in
// the FAT as the flush starts.
write_class class_of(const positioned_write& w, const areas& a, const std::set<unsigned>& directory_clusters,
                     const std::string& at_flush_start) {
  long long end = w.offset + static_cast<long long>(w.bytes.size());
  if (w.offset >= a.fat_at && end <= a.root_at) return class_table;
  if (w.offset >= a.root_at && end <= a.data_at) return class_directory;
  if (w.offset < a.data_at) return class_other;
  unsigned first = static_cast<unsigned>((w.offset - a.data_at) / a.cluster_bytes + 2);
  unsigned last = static_cast<unsigned>((end - 1 - a.data_at) / a.cluster_bytes + 2);
  std::set<write_class> seen;
  for (unsigned c = first; c <= last; ++c) {
    if (directory_clusters.count(c) == 0) seen.insert(class_file_data);
    else seen.insert(fat16_entry(at_flush_start, a, c) == 0 ? class_new_directory : class_directory);
  }
  return seen.size() == 1 ? *seen.begin() : class_other;
}

const char* const class_names[] = {"file data", "new directory cluster", "FAT", "directory", "mixed or other"};

// The phases in the order a flush must keep: data and new directory
// clusters, the FAT, the directories, then the FAT again for the frees.
// "" when the writes keep it; the phases seen in *reached.
std::string order_broken(const std::vector<write_class>& classes, std::set<int>* reached) {
  int phase = 0;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    write_class c = classes[i];
    bool fits = true;
    if (c == class_file_data || c == class_new_directory) {
      fits = phase == 0;
    } else if (c == class_table) {
      phase = phase <= 1 ? 1 : 3;
    } else if (c == class_directory) {
      fits = phase == 1 || phase == 2;
      phase = 2;
    } else {
      fits = false;
    }
    reached->insert(c == class_table && phase == 3 ? 4 : static_cast<int>(c));
    if (!fits) return std::string(class_names[c]) + " written at write " + std::to_string(i + 1) + " of the flush";
  }
  return "";
}

// Two flushes over a FAT16 volume that go through every phase: file data
// (more than the store holds), a directory grown into a new cluster, the
// FAT, the directories, and the frees of two removed files. The writes as
// the medium got them, on an image or on an image taken for a device.
struct flush_session {
  std::string before;  // the volume as it started
  std::vector<positioned_write> writes;
  std::size_t before_first_flush = 0;  // writes made while the files were written
  std::size_t first_flush_end = 0;
  std::map<std::string, std::string> contents;  // every file by its path, the removed ones too
};

// A cut between a long name's sectors leaves its file seen under its
// short name alone, holding the same bytes.
void add_short_paths(const std::string& image, std::map<std::string, std::string>* contents) {
  for (const entry_fact& e : check_volume_file(image).entries) {
    auto known = contents->find(e.path);
    if (known != contents->end() && e.short_path != e.path) (*contents)[e.short_path] = known->second;
  }
}

flush_session run_flush_session(const std::string& image, bool as_device) {
  flush_session session;
  std::map<std::string, std::string>& contents = session.contents;
  EXPECT_TRUE(make_formatted_image(image, 32768, {"-F", "16"}));
  EXPECT_TRUE(mtools_mkdir(image, "SUB"));
  for (int i = 1; i <= 3; ++i) {
    std::string name = "OLD" + std::to_string(i) + ".DAT";
    contents["\\" + name] = pattern_bytes(5000u * static_cast<unsigned>(i), 50u + static_cast<unsigned>(i));
    EXPECT_TRUE(mtools_put(image, name, contents["\\" + name]));
  }
  contents["\\old long name one.dat"] = pattern_bytes(3000, 60);
  EXPECT_TRUE(mtools_put(image, "old long name one.dat", contents["\\old long name one.dat"]));
  session.before = read_file(image);
  const areas a = areas_of(session.before);
  const unsigned slots_per_cluster = static_cast<unsigned>(a.cluster_bytes / 32);
  // More than the store holds, so it goes out in the middle of the file.
  const std::size_t big_bytes = flopgen::fat_store_bytes + 200000;
  scoped_environment environment;
  environment.set("FLOPGEN_DRIVE_A", image);
  auto sub_file = [&](unsigned i) {
    std::string path = "\\SUB\\F" + std::to_string(i) + ".TXT";
    contents[path] = pattern_bytes(300 + i * 41, i);
    write_dos_file("A:" + path, contents[path]);
  };
  fault_guard logging;
  image_as_device device(as_device ? image : std::string());
  // SUB's first cluster left three slots short of full ("." and ".." in it).
  unsigned first_batch = slots_per_cluster - 2 - 3;
  for (unsigned i = 1; i <= first_batch; ++i) sub_file(i);
  contents["\\BIG.DAT"] = pattern_bytes(big_bytes, 9);
  write_dos_file("A:\\BIG.DAT", contents["\\BIG.DAT"]);
  // Long names of three slots each, from slot 9 on: the third would reach
  // across the root's first sector boundary.
  auto long_file = [&](const std::string& name, unsigned seed) {
    contents["\\" + name] = pattern_bytes(700 + seed * 13, seed);
    write_dos_file("A:\\" + name, contents["\\" + name]);
  };
  for (unsigned i = 1; i <= 5; ++i) long_file("a new long name " + std::to_string(i) + ".txt", 70 + i);
  session.before_first_flush = logged_positioned_writes().size();
  flopgen::drives_write_out(flopgen::the_run().drives);
  session.first_flush_end = logged_positioned_writes().size();
  add_short_paths(image, &contents);
  // SUB grows into a cluster of its own past BIG.DAT's, linked from an
  // entry far before it in the FAT; two files go, so there are frees.
  for (unsigned i = first_batch + 1; i <= first_batch + 8; ++i) sub_file(i);
  EXPECT_EQ(flopgen::remove("A:\\OLD1.DAT"), 0);
  EXPECT_EQ(flopgen::remove("A:\\OLD3.DAT"), 0);
  EXPECT_EQ(flopgen::remove("A:\\old long name one.dat"), 0);
  EXPECT_EQ(flopgen::remove("A:\\a new long name 3.txt"), 0);
  long_file("a later long name, longer still.txt", 90);
  EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  add_short_paths(image, &contents);
  for (const positioned_write& w : logged_positioned_writes()) {
    // A write of nothing asks a device whether it takes writes.
    if (!w.bytes.empty()) session.writes.push_back(w);
  }
  return session;
}

// Whether a medium left this way holds at worst lost clusters: every entry
// sound, unshared and holding bytes one of its files had.
void expect_at_worst_lost_clusters(const std::string& bytes, const std::map<std::string, std::string>& contents,
                                   bool copies_may_differ) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
  volume_facts facts = check_volume(raw, bytes.size());
  ASSERT_TRUE(facts.volume);
  EXPECT_TRUE(facts.fats_agree || copies_may_differ);
  for (const entry_fact& e : facts.entries) {
    EXPECT_EQ(e.trouble, "") << e.path;
    EXPECT_FALSE(e.shared) << e.path;
    if (e.directory) continue;
    auto wanted = contents.find(e.path);
    if (wanted == contents.end()) {
      ADD_FAILURE() << e.path << ": never written";
    } else {
      EXPECT_EQ(entry_bytes(raw, bytes.size(), facts, e) == wanted->second, true) << e.path << " holds other bytes";
    }
  }
}

TEST(fat_store_crash, EveryPrefixOfFlushesThroughEveryPhaseLeavesAtWorstLostClusters) {
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  flush_session session = run_flush_session(image, false);
  const std::string& before = session.before;
  const std::vector<positioned_write>& writes = session.writes;
  const std::size_t before_first_flush = session.before_first_flush, first_flush_end = session.first_flush_end;
  const areas a = areas_of(before);
  volume_facts start = check_volume(reinterpret_cast<const std::uint8_t*>(before.data()), before.size());
  ASSERT_EQ(start.fat_bits, 16);
  ASSERT_TRUE(start.sound()) << describe(start);
  const std::string after = read_file(image);
  volume_facts end = check_volume(reinterpret_cast<const std::uint8_t*>(after.data()), after.size());
  ASSERT_TRUE(end.sound()) << describe(end);
  const entry_fact* sub = entry_named(end, "\\SUB");
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(sub->clusters.size(), 2u) << "the fixture no longer grows SUB by a cluster";
  std::set<unsigned> directory_clusters(sub->clusters.begin(), sub->clusters.end());

  // The order inside each flush, judged against the image as it started.
  std::string replay = before;
  const std::size_t flush_ends[] = {first_flush_end, writes.size()};
  std::size_t from = 0;
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE("flush " + std::to_string(f + 1));
    std::vector<write_class> classes;
    for (std::size_t k = from; k < flush_ends[f]; ++k) classes.push_back(class_of(writes[k], a, directory_clusters, replay));
    std::set<int> reached;
    EXPECT_EQ(order_broken(classes, &reached), "");
    EXPECT_TRUE(reached.count(class_file_data) && reached.count(class_table) && reached.count(class_directory));
    if (f == 0) {
      std::size_t early = 0;
      for (std::size_t k = 0; k < before_first_flush; ++k) early += classes[k] == class_file_data;
      EXPECT_GT(early, 0u) << "the store did not go out while BIG.DAT was written";
      EXPECT_EQ(before_first_flush, early) << "only data may go out before the flush";
    } else {
      EXPECT_TRUE(reached.count(class_new_directory)) << "no zeros of a new directory cluster ahead of the FAT";
      EXPECT_TRUE(reached.count(4)) << "no frees after the directories";
    }
    for (std::size_t k = from; k < flush_ends[f]; ++k) {
      replay.replace(static_cast<std::size_t>(writes[k].offset), writes[k].bytes.size(), writes[k].bytes);
    }
    from = flush_ends[f];
  }
  EXPECT_EQ(replay, after);

  // Every prefix of the whole session's writes, onto the starting image.
  auto in_first_fat = [&](const positioned_write& w) { return w.offset >= a.fat_at && w.offset < a.fat_at + a.fat_bytes; };
  std::string replay_path = scratch / "REPLAY.IMG";
  replay = before;
  for (std::size_t k = 1; k <= writes.size(); ++k) {
    replay.replace(static_cast<std::size_t>(writes[k - 1].offset), writes[k - 1].bytes.size(), writes[k - 1].bytes);
    // Each span of the FAT goes to the first copy, then to the second:
    // the copies differ just after a write of the first.
    bool copies_may_differ = in_first_fat(writes[k - 1]);
    SCOPED_TRACE("crash after write " + std::to_string(k) + " of " + std::to_string(writes.size()) + " (offset " +
                 std::to_string(writes[k - 1].offset) + ", " + std::to_string(writes[k - 1].bytes.size()) + " bytes)");
    expect_at_worst_lost_clusters(replay, session.contents, copies_may_differ);
    write_file(replay_path, replay);
    EXPECT_EQ(worse_than_lost_clusters(fsck_findings(replay_path), copies_may_differ), "");
  }
  EXPECT_TRUE(expect_image_sound(image));
}

// A power cut lands a request in hand only in part, whole sectors from its
// start: every prefix of the session's writes with the next one cut at
// each sector of the tables and directories holds at worst lost clusters.
// (A cut into file data leaves data no entry names yet.)
TEST(fat_store_crash, EveryPrefixCutAtAnySectorLeavesAtWorstLostClusters) {
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  flush_session session = run_flush_session(image, false);
  const areas a = areas_of(session.before);
  std::string replay_path = scratch / "REPLAY.IMG";
  std::string replay = session.before;
  std::size_t torn = 0;
  for (const positioned_write& w : session.writes) {
    const std::size_t sectors = w.bytes.size() / 512;
    bool in_tables = w.offset >= a.fat_at && w.offset < a.root_at;
    // Past the root, only writes of a directory's size: file data is long.
    bool metadata = w.offset < a.data_at || static_cast<long long>(w.bytes.size()) <= 2 * a.cluster_bytes;
    for (std::size_t cut = 1; metadata && cut < sectors; ++cut) {
      std::string landed = replay;
      landed.replace(static_cast<std::size_t>(w.offset), cut * 512, w.bytes.substr(0, cut * 512));
      SCOPED_TRACE("write at " + std::to_string(w.offset) + " cut after " + std::to_string(cut) + " of its " +
                   std::to_string(sectors) + " sectors");
      expect_at_worst_lost_clusters(landed, session.contents, in_tables);
      write_file(replay_path, landed);
      EXPECT_EQ(worse_than_lost_clusters(fsck_findings(replay_path), in_tables), "");
      ++torn;
    }
    replay.replace(static_cast<std::size_t>(w.offset), w.bytes.size(), w.bytes);
  }
  EXPECT_GT(torn, 0u) << "no request of the tables or directories spans two sectors";
  EXPECT_EQ(replay, read_file(image));
}

// A device, and an image file's host, may take the writes between two
// syncs in any order, and a cut may come at any moment: whatever part of
// them landed, over everything synced before, the volume holds at worst
// lost clusters.
class fat_store_reordered : public ::testing::TestWithParam<bool> {};

TEST_P(fat_store_reordered, AnyPartOfTheWritesBetweenSyncsLeavesAtWorstLostClusters) {
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  flush_session session = run_flush_session(image, GetParam());
  const areas a = areas_of(session.before);
  std::map<int, std::vector<const positioned_write*>> phases;
  for (const positioned_write& w : session.writes) phases[w.barriers_before].push_back(&w);
  // Data, FAT and directories in each of two flushes, frees in the second.
  ASSERT_GE(phases.size(), 7u);
  auto in_tables = [&](const positioned_write* w) { return w->offset >= a.fat_at && w->offset < a.root_at; };
  std::string synced = session.before;
  std::string replay_path = scratch / "REPLAY.IMG";
  for (const auto& [barrier, writes] : phases) {
    const std::size_t n = writes.size();
    // Every part of a small phase; of a large one (the data), each write
    // alone and all but each one.
    for (const std::vector<bool>& part : landed_parts(n, 10)) {
      std::string replay = synced;
      std::size_t landed = 0, tables = 0, tables_landed = 0;
      // Backwards, so a later write never hides that an earlier one is missing.
      for (std::size_t k = n; k-- > 0;) {
        tables += in_tables(writes[k]);
        if (!part[k]) continue;
        replay.replace(static_cast<std::size_t>(writes[k]->offset), writes[k]->bytes.size(), writes[k]->bytes);
        ++landed;
        tables_landed += in_tables(writes[k]);
      }
      bool copies_may_differ = tables_landed != 0 && tables_landed != tables;
      SCOPED_TRACE("after sync " + std::to_string(barrier) + ": " + std::to_string(landed) + " of its " +
                   std::to_string(n) + " writes landed");
      expect_at_worst_lost_clusters(replay, session.contents, copies_may_differ);
      // fsck.fat judges the cuts one write away from the phase's ends.
      if (landed == 1 || landed + 1 == n) {
        write_file(replay_path, replay);
        EXPECT_EQ(worse_than_lost_clusters(fsck_findings(replay_path), copies_may_differ), "");
      }
    }
    for (const positioned_write* w : writes) synced.replace(static_cast<std::size_t>(w->offset), w->bytes.size(), w->bytes);
  }
  EXPECT_TRUE(synced == read_file(image)) << "the phases do not add up to the volume";
  EXPECT_TRUE(expect_image_sound(image));
}

INSTANTIATE_TEST_SUITE_P(medium, fat_store_reordered, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& test) { return test.param ? "device" : "image"; });

// ---- a whole run, in a forked child, as the program runs ----

struct disk_file {
  std::string name;
  std::size_t size;
};

// DISKS/ENG/DISKn beside a program of that folder's name, and LABEL (the
// built one) alone on PATH.
struct program_folder {
  scratch_folder folder;
  std::string commands = folder / "commands";
  std::string disks = folder / "DISKS/ENG";
  program_folder() {
    make_folders(commands);
    fs::copy_file(FLOPGEN_LABEL_BINARY, commands + "/label");
  }
  void add(int disk, const std::vector<disk_file>& files) const {
    for (const disk_file& f : files) {
      unsigned seed = static_cast<unsigned>(f.size) + static_cast<unsigned>(disk);
      write_file(disks + "/DISK" + std::to_string(disk) + "/" + f.name, pattern_bytes(f.size, seed));
    }
  }
  std::string dos_program() const {
    std::string path = folder / "flopgen";
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
};

std::string image_of(const std::string& out, int disk) { return out + "/DISK" + std::to_string(disk) + ".IMG"; }

// The disk number in a medium's name (a blank one's temporary name too).
int disk_in_name(const char* name) {
  static const std::regex disk(R"(/\.?DISK([0-9]+)\.IMG($|\.))");
  std::cmatch found;
  return std::regex_search(name, found, disk) ? std::stoi(found[1].str()) : 0;
}

// Over the table in force (the fault table): which medium each positioned
// write went to, and where the child commands started, one line each.
const flopgen::host_call_table* under_recorder = nullptr;
flopgen::host_call_table recorder_table;
std::map<int, int> disk_of_fd;
std::string recorded_events;
std::string events_path;

int record_open_at(int dir_fd, const char* name, int flags, int permission) {
  int fd = under_recorder->open_at(dir_fd, name, flags, permission);
  if (fd >= 0) disk_of_fd[fd] = disk_in_name(name);
  return fd;
}
// The copy of the system area a run hands its LABEL is no diskette's.
std::set<int> memory_fds;
int record_make_memory_file(const char* name) {
  int fd = under_recorder->make_memory_file(name);
  if (fd >= 0) memory_fds.insert(fd);
  return fd;
}
int record_close(int fd) {
  disk_of_fd.erase(fd);
  memory_fds.erase(fd);
  return under_recorder->close(fd);
}
long record_write_at(int fd, const void* buffer, std::size_t count, long long offset) {
  if (memory_fds.count(fd) == 0) recorded_events += "w " + std::to_string(disk_of_fd[fd]) + "\n";
  return under_recorder->write_at(fd, buffer, count, offset);
}
int record_child(const char* path, char* const* arguments, const char* const* changes,
                 const flopgen::host_signal_list* defaults) {
  recorded_events += "c\n";
  return under_recorder->run_and_wait(path, arguments, changes, defaults);
}
void save_events() { write_file(events_path, recorded_events); }

struct run_request {
  const program_folder* program;
  std::string out;  // the changer's folder
  std::vector<fault_plan> faults;
};

[[noreturn]] void run_child(const run_request& r) {
  write_file(r.out + "/.keys", "eyyy");
  // A drive an earlier test of this process used is let go of as it was
  // set, so the changer starts at its first diskette.
  flopgen::drives_key_wait(flopgen::the_run().drives);
  enter_in_process_run({r.out + "/.keys", r.out + "/.out", r.out + "/.err", r.program->folder.path,
                        r.program->commands, r.out});
  // Static: both tables stay in through the exit's write-out, which comes first.
  static fault_guard kept_in(r.faults);
  under_recorder = flopgen::host;
  recorder_table = *under_recorder;
  recorder_table.open_at = record_open_at;
  recorder_table.close = record_close;
  recorder_table.write_at = record_write_at;
  recorder_table.make_memory_file = record_make_memory_file;
  recorder_table.run_and_wait = record_child;
  flopgen::host = &recorder_table;
  events_path = r.out + "/.events";
  std::atexit(save_events);
  finish_in_process_run(r.program->dos_program());
}

run_result run_forked(const run_request& r) {
  make_folders(r.out);
  child_end end = wait_with_deadline(start_child([&] { run_child(r); }), 60);
  run_result result;
  result.status = end.status;
  result.timed_out = end.timed_out;
  result.out = read_file(r.out + "/.out");
  result.err = read_file(r.out + "/.err");
  return result;
}

// ---- 2. a write fault at each point a run flushes ----

struct flush_point_case {
  const char* what;
  int prefilled;     // the disk whose image holds old files to wipe (0: none)
  int disk;          // whose writes fail
  bool after_child;  // its copy's write-out (else its wipe's, before LABEL)
  int prompts, copies, dones;  // messages 6, 8 and 10 the run got to
  int last_image;    // images past it were never made
};

struct fault_kind_case {
  const char* what;
  bool from_then_on;
  bool read_back;  // the write is taken, but verifying reads back other bytes
};

// The n-th positioned write (from 1) that the case's flush point makes
// first, in the writes of a clean run.
int first_write_at(const std::string& events, const flush_point_case& c) {
  int writes = 0, children = 0;
  for (const std::string& line : lines_of(events)) {
    if (line == "c") {
      ++children;
      continue;
    }
    ++writes;
    bool ours = line == "w " + std::to_string(c.disk);
    if (ours && (c.after_child ? children >= c.disk : children == c.disk - 1)) return writes;
  }
  return 0;
}

TEST(fat_store_faults, FailedWriteAtEachFlushPointEndsTheRunThereWithStatusOne) {
  program_folder program;
  for (int d = 1; d <= 3; ++d) program.add(d, {{"SETUP.EXE", 20000u + 3000u * static_cast<unsigned>(d)}, {"README.TXT", 700}});
  const flush_point_case points[] = {
      {"before disk 2's LABEL (its wipe)", 2, 2, false, 2, 1, 1, 2},
      // A diskette's copy is written out when its listing ends, so the
      // fault is said before "Done" and the next request.
      {"at the end of disk 1's listing (its copy)", 0, 1, true, 1, 1, 0, 1},
      {"at the end of disk 3's listing (its copy)", 0, 3, true, 3, 3, 2, 3},
  };
  const fault_kind_case kinds[] = {
      {"EIO once", false, false}, {"EIO from then on", true, false}, {"read back wrong once", false, true}};
  scratch_folder work;
  int made = 0;
  for (const flush_point_case& point : points) {
    auto fresh_out = [&] {
      std::string out = work / ("run-" + std::to_string(made++));
      make_folders(out);
      if (point.prefilled != 0) {
        std::string old = image_of(out, point.prefilled);
        EXPECT_TRUE(make_formatted_image(old, 1440));
        EXPECT_TRUE(mtools_put(old, "OLD.DAT", pattern_bytes(30000, 70)));
        EXPECT_TRUE(mtools_put(old, "OLDER.TXT", pattern_bytes(900, 71)));
      }
      return out;
    };
    std::string clean_out = fresh_out();
    run_result clean = run_forked({&program, clean_out, {}});
    ASSERT_EQ(clean.status, 0) << point.what << ": " << clean.err;
    std::string events = read_file(clean_out + "/.events");
    ASSERT_TRUE(fs::exists(image_of(clean_out, 1))) << point.what << ": the run did not start at DISK1";
    for (const fault_kind_case& kind : kinds) {
      int nth = first_write_at(events, point);
      ASSERT_GT(nth, 0) << point.what << ": the clean run wrote nothing there";
      SCOPED_TRACE(std::string(kind.what) + " " + point.what + ", write " + std::to_string(nth));
      std::string out = fresh_out();
      fault_plan fault = kind.read_back ? fails(fault_read_from_medium, 0).corrupting().on_call(nth)
                                        : fails(fault_write_at, EIO).on_call(nth);
      // Each write is read back once, so the n-th read-back is the n-th write's.
      run_result run;
      {
        scoped_environment verify;
        if (kind.read_back) verify.set("FLOPGEN_VERIFY", "on");
        run = run_forked({&program, out, {kind.from_then_on ? fault.from_then_on() : fault}});
      }
      std::string image = image_of(out, point.disk);
      EXPECT_EQ(run.status, 1) << run.err;
      std::vector<std::string> err_lines = lines_of(run.err);
      EXPECT_EQ(std::count(err_lines.begin(), err_lines.end(), fault_line(image)), 1) << run.err;
      ASSERT_FALSE(err_lines.empty());
      EXPECT_EQ(err_lines.back(), fault_line(image)) << "said more after the fault";
      // The run ended at the fault: nothing of a later step was shown.
      EXPECT_EQ(count_of(run.out, "\nPlease insert disk "), static_cast<std::size_t>(point.prompts)) << run.out;
      EXPECT_EQ(count_of(run.out, "\nCopying files for disk "), static_cast<std::size_t>(point.copies)) << run.out;
      EXPECT_EQ(count_of(run.out, "\nDone copying disk "), static_cast<std::size_t>(point.dones)) << run.out;
      for (int d = point.last_image + 1; d <= 3; ++d) EXPECT_FALSE(fs::exists(image_of(out, d))) << "DISK" << d << " was made";
      // Let go of on the way out, the failing drive is written no more:
      // its diskette holds what the writes before the fault left.
      volume_facts facts = check_volume_file(image);
      EXPECT_TRUE(facts.damage.empty()) << describe(facts);
      EXPECT_EQ(worse_than_lost_clusters(fsck_findings(image), false), "");
      std::vector<std::string> writes = lines_of(read_file(out + "/.events"));
      writes.erase(std::remove(writes.begin(), writes.end(), "c"), writes.end());
      ASSERT_GE(writes.size(), static_cast<std::size_t>(nth)) << "the fault was never reached";
      EXPECT_EQ(std::count(writes.begin() + nth, writes.end(), "w " + std::to_string(point.disk)), 0)
          << "the failing medium was written after its fault";
    }
  }
}

// ---- the built program under strace ----

// One traced system call of the program or of a LABEL it started.
struct traced_call {
  int pid;
  char kind;         // 'w' positioned write, 's' sync, 'o' console write
  std::string path;  // what the descriptor was opened as (as the parent had it, for a child)
  long long offset = 0, size = 0;
  std::string text;  // a console write's bytes as strace shows them
  bool parent;
};

const char* const strace_path = "/usr/bin/strace";

// Runs the program (which reads DISKS beside it) under strace -f with the
// keys on standard input; standard output is a terminal when asked, so
// the console is written line by line as an operator sees it.
struct traced_run {
  int status = -1;
  std::string out, err;
  std::vector<traced_call> calls;
};

std::vector<traced_call> parse_trace(const std::string& trace) {
  static const std::regex open_call(R"re(^(\d+) +openat\([^,]+, "([^"]*)",.*\) += (\d+)$)re");
  static const std::regex close_call(R"re(^(\d+) +close\((\d+)\) += 0$)re");
  static const std::regex write_at_call(R"re(^(\d+) +pwrite64\((\d+), .*, (\d+), (\d+)\) += (\d+)$)re");
  static const std::regex sync_call(R"re(^(\d+) +f(?:data)?sync\((\d+)\) += 0$)re");
  static const std::regex console_call(R"re(^(\d+) +write\(([12]), "(.*)"(?:\.\.\.)?, (\d+)\) += (\d+)$)re");
  std::vector<traced_call> calls;
  std::map<int, std::map<int, std::string>> paths;  // by pid, by descriptor
  std::map<int, std::string> unfinished;
  int parent = -1;
  for (std::string line : lines_of(trace)) {
    std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    int pid = std::stoi(line.substr(0, space));
    if (parent < 0) parent = pid;
    if (line.find(" <unfinished ...>") != std::string::npos) {
      unfinished[pid] = line.substr(0, line.find(" <unfinished ...>"));
      continue;
    }
    std::size_t resumed = line.find(" resumed>");
    if (resumed != std::string::npos) {
      line = unfinished[pid] + line.substr(resumed + 9);
    }
    // A child sees the descriptors the parent had when it started.
    if (paths.count(pid) == 0) paths[pid] = paths[parent];
    std::smatch m;
    if (std::regex_match(line, m, open_call)) {
      paths[pid][std::stoi(m[3])] = m[2];
    } else if (std::regex_match(line, m, close_call)) {
      paths[pid].erase(std::stoi(m[2]));
    } else if (std::regex_match(line, m, write_at_call)) {
      calls.push_back({pid, 'w', paths[pid][std::stoi(m[2])], std::stoll(m[4]), std::stoll(m[3]), "", pid == parent});
    } else if (std::regex_match(line, m, sync_call)) {
      calls.push_back({pid, 's', paths[pid][std::stoi(m[2])], 0, 0, "", pid == parent});
    } else if (std::regex_match(line, m, console_call)) {
      calls.push_back({pid, 'o', m[2], 0, std::stoll(m[4]), m[3], pid == parent});
    }
  }
  return calls;
}

traced_run run_traced(const std::string& folder, const std::string& commands, const std::string& drive_a,
                      const std::string& keys, bool on_terminal) {
  traced_run run;
  std::string trace = folder + "/.trace", out = folder + "/.out", err = folder + "/.err", keys_file = folder + "/.keys";
  write_file(keys_file, keys);
  std::string program = install_program(folder);
  int master = -1, slave = -1;
  if (on_terminal) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
  }
  pid_t child = start_child([&] {
    int in = ::open(keys_file.c_str(), O_RDONLY);
    int to = on_terminal ? slave : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || to < 0 || errors < 0 || ::dup2(in, 0) < 0 || ::dup2(to, 1) < 0 || ::dup2(errors, 2) < 0) ::_exit(125);
    if (master >= 0) ::close(master);
    ::setenv("FLOPGEN_DRIVE_A", drive_a.c_str(), 1);
    ::setenv("PATH", commands.c_str(), 1);
    ::setenv("TZ", "UTC0", 1);
    ::setenv("LC_ALL", "C", 1);
    // The leak checker cannot run under a tracer; a sanitized build stops then.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
    ::execl(strace_path, strace_path, "-f", "-qq", "-s", "64", "-e", "trace=openat,close,pwrite64,fsync,fdatasync,write",
            "-o", trace.c_str(), program.c_str(), "a", static_cast<char*>(nullptr));
    ::_exit(126);
  });
  if (slave >= 0) ::close(slave);
  run.status = wait_with_deadline(child, 120).status;
  if (master >= 0) {
    char buffer[4096];
    for (long n; (n = ::read(master, buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
  } else {
    run.out = read_file(out);
  }
  run.err = read_file(err);
  run.calls = parse_trace(read_file(trace));
  return run;
}

bool strace_usable() { return ::access(strace_path, X_OK) == 0; }

// ---- 3. a diskette on a device, as the drive sees it ----

// The bench's first diskette onto a loop device. The lines shown while
// the files are copied cost no trip back to the FAT and the root: the
// program's writes reach the device in whole sectors, a USB floppy's
// largest command at most, ascending between the syncs that part the
// phases, and they come back to the system area once, at the end, where
// the FAT copies and the root after them go as one request.
// "Done" is shown only when all of it is synced.
TEST(fat_store_device, ADisketteReachesTheDeviceAscendingInFewPhasesBeforeDone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
  if (!strace_usable()) GTEST_SKIP() << "no strace";
  program_folder program;
  tool_run payload = run_tool({"python3", std::string(FLOPGEN_SOURCE_DIR) + "/bench/benchtool.py", "payload", program.disks, "--disks", "1"});
  ASSERT_EQ(payload.status, 0) << payload.err;
  std::string backing = program.folder / "backing.img";
  ASSERT_TRUE(make_formatted_image(backing, 1440));
  loop_device device(backing);
  if (device.path.empty()) GTEST_SKIP() << "losetup cannot make a loop device here";
  traced_run run = run_traced(program.folder.path, program.commands, device.path, "ey", true);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, drive_notice(device.path, device_wipe_why("1.44 MB", "")));
  const long long sector = 512, system_area = 33 * sector;

  int syncs = 0, returns = 0, copy_lines = 0, data_writes_while_copying = 0;
  bool unsynced = false, in_data_area = false, copying = false, done_shown = false, table_with_root = false;
  long long phase_end = 0;
  for (const traced_call& c : run.calls) {
    if (!c.parent || (c.kind != 'o' && c.path != device.path)) continue;
    if (c.kind == 'w' && c.size > 0) {
      SCOPED_TRACE("write at " + std::to_string(c.offset) + ", " + std::to_string(c.size) + " bytes");
      EXPECT_EQ(c.offset % sector, 0);
      EXPECT_EQ(c.size % sector, 0);
      EXPECT_LE(c.size, flopgen::fat_largest_request);
      EXPECT_GE(c.offset, phase_end) << "not ascending within its phase";
      phase_end = c.offset + c.size;
      table_with_root = table_with_root || (c.offset == sector && phase_end > 19 * sector);
      returns += in_data_area && c.offset < system_area;
      in_data_area = c.offset >= system_area;
      data_writes_while_copying += copying && in_data_area;
      unsynced = true;
    } else if (c.kind == 's') {
      ++syncs;
      phase_end = 0;
      unsynced = false;
    } else if (c.kind == 'o') {
      if (c.text.find("Copying file ") != std::string::npos) {
        copying = true;
        ++copy_lines;
      }
      if (c.text.find("Done copying disk 1.") != std::string::npos) {
        done_shown = true;
        EXPECT_FALSE(unsynced) << "\"Done\" came before the diskette was synced";
      }
    }
  }
  EXPECT_TRUE(done_shown) << run.out;
  EXPECT_EQ(static_cast<std::size_t>(copy_lines), folder_names(program.disks + "/DISK1").size());
  EXPECT_GT(data_writes_while_copying, 0) << "the data waited for the end of the listing";
  EXPECT_LE(returns, 1);
  EXPECT_LE(syncs, 3);
  EXPECT_GE(syncs, 2) << "data and the FAT not parted by a sync";
  EXPECT_TRUE(table_with_root) << "the root did not go with the FAT copies it follows";
  std::string bytes = read_file(backing);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
  volume_facts facts = check_volume(raw, bytes.size());
  EXPECT_TRUE(facts.sound()) << describe(facts);
  EXPECT_TRUE(expect_image_sound(backing));
  for (const std::string& name : folder_names(program.disks + "/DISK1")) {
    const entry_fact* e = entry_named(facts, "\\" + name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(entry_bytes(raw, bytes.size(), facts, *e) == read_file(program.disks + "/DISK1/" + name), true) << name;
  }
}

// ---- 4. a diskette of the bench's kind in few writes ----

TEST(fat_store_bench, EachBenchDisketteTakesAtMostSixteenWritesAndEachEntryOne) {
  if (!strace_usable()) GTEST_SKIP() << "no strace";
  program_folder program;
  tool_run payload = run_tool({"python3", std::string(FLOPGEN_SOURCE_DIR) + "/bench/benchtool.py", "payload", program.disks, "--disks", "3"});
  ASSERT_EQ(payload.status, 0) << payload.err;
  std::string out = program.folder / "out";
  make_folders(out);
  traced_run run = run_traced(program.folder.path, program.commands, out + "/DISK%d.IMG", "eyyy", false);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (int d = 1; d <= 3; ++d) {
    SCOPED_TRACE("DISK" + std::to_string(d));
    std::string image = image_of(out, d);
    std::string source = program.disks + "/DISK" + std::to_string(d);
    // The new image is written whole under a temporary name, then renamed:
    // the blank, LABEL's writes, then the copy's.
    std::vector<const traced_call*> writes;
    int blank = 0, by_program = 0, by_label = 0;
    std::size_t copy_from = 0;
    for (const traced_call& c : run.calls) {
      if (c.kind != 'w' || disk_in_name(c.path.c_str()) != d) continue;
      writes.push_back(&c);
      EXPECT_NE(c.path, image) << "a write to the image at its name, before it was whole";
      if (c.parent && by_label == 0) {
        ++blank;
      } else if (!c.parent) {
        ++by_label;
        copy_from = writes.size();
      } else {
        ++by_program;
      }
    }
    std::printf("DISK%d: %zu writes: %d for the blank image, %d by LABEL, %d by the copy\n", d, writes.size(), blank,
                by_label, by_program);
    EXPECT_GT(by_label, 0) << "LABEL's writes were not seen";
    EXPECT_LE(writes.size(), 16u);

    std::string bytes = read_file(image);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    volume_facts facts = check_volume(raw, bytes.size());
    EXPECT_TRUE(facts.sound()) << describe(facts);
    EXPECT_TRUE(expect_image_sound(image));
    std::vector<std::string> names = folder_names(source);
    EXPECT_EQ(facts.entries.size(), names.size());
    for (const std::string& name : names) {
      const entry_fact* e = entry_named(facts, "\\" + name);
      if (e == nullptr) {
        ADD_FAILURE() << name << " is not on the diskette";
        continue;
      }
      EXPECT_EQ(entry_bytes(raw, bytes.size(), facts, *e) == read_file(source + "/" + name), true) << name;
      // The entry reaches the medium once, dated: one write of the copy.
      long long slot = static_cast<long long>(e->slot_at);
      int covering = 0;
      for (std::size_t k = copy_from; k < writes.size(); ++k) {
        covering += writes[k]->offset < slot + 32 && slot < writes[k]->offset + writes[k]->size;
      }
      EXPECT_EQ(covering, 1) << name << "'s entry";
    }
  }
}

}  // namespace

}  // namespace flopgen_test
