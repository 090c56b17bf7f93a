// Damaged images are outside input: whatever they hold, the wipe, listings
// and reads end, nothing crashes and nothing is written past the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/dos_open_flags.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/image_on_drive_a.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/transcript.h"
#include "tests/volume_check.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

// The boot sector, two FATs of 9 sectors and 14 sectors of root directory come before the data: 1
// + 18 + 14 = 33.
constexpr std::size_t data_start = 33 * 512;

// Cluster numbers start at 2 and a cluster is one sector here, so cluster 2 lies at data_start and
// cluster 5 at data_start + 1536.
std::size_t cluster_offset(unsigned cluster) { return data_start + (cluster - 2) * 512; }

// FAT fields are little-endian, low byte first.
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
    // Entries are 12 bits wide, so two of them share three bytes. Clusters 4 and 5 start at bytes
    // 6 and 7 of the FAT, and byte 7 belongs to both.
    std::size_t at = fat + cluster * 3 / 2;
    unsigned word = static_cast<unsigned char>(image[at]) | unsigned{static_cast<unsigned char>(image[at + 1])} << 8;
    // An odd cluster takes the upper 12 bits of the word and an even one the lower 12. The four
    // bits left over belong to the neighbour and are kept. The value must fit in 12 bits.
    word = (cluster & 1) != 0 ? (word & 0x000F) | value << 4 : (word & 0xF000) | value;
    put16(image, at, word);
  }
}

// The directory entry with this 11-byte name, searched from `from` on.
std::size_t entry_at(const std::string& image, const std::string& name, std::size_t from = 19 * 512) {
  // Steps by whole entries, so from must lie on a 32-byte boundary of the directory. Starting at a
  // directory's own cluster skips entries of the same name that come earlier in the image.
  for (std::size_t at = from; at + 32 <= image.size(); at += 32) {
    if (image.compare(at, 11, name) == 0) return at;
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// Searches from the root directory on and returns the first match. The start cluster is at bytes
// 26 and 27 of the entry.
unsigned first_cluster(const std::string& image, const std::string& name) {
  std::size_t at = entry_at(image, name);
  return static_cast<unsigned char>(image[at + 26]) | unsigned{static_cast<unsigned char>(image[at + 27])} << 8;
}

// The damage works on the image's bytes in memory and may also change their length.
struct damage_case {
  const char* what;
  std::function<void(std::string&)> damage;
};

// SUB holds directories A and B; A holds F.TXT.
const damage_case damages[] = {
    {"directory_holds_itself",
     [](std::string& image) {
       unsigned sub = first_cluster(image, "SUB        ");
       // A and B now lead back to SUB, so SUB\A\A\B and so on can be followed without end.
       put16(image, entry_at(image, "A          ", cluster_offset(sub)) + 26, sub);
       put16(image, entry_at(image, "B          ", cluster_offset(sub)) + 26, sub);
     }},
    {"cross_linked_directories",
     [](std::string& image) {
       unsigned sub = first_cluster(image, "SUB        ");
       std::size_t a = entry_at(image, "A          ", cluster_offset(sub));
       std::size_t b = entry_at(image, "B          ", cluster_offset(sub));
       // B now starts at A's cluster, so F.TXT is reachable through both directories.
       image.replace(b + 26, 2, image.substr(a + 26, 2));
       std::size_t root_sub = entry_at(image, "SUB        ");
       // The slot after SUB's is overwritten with a copy of SUB's entry, which then gets its own
       // name, so two root names lead to one directory.
       image.replace(root_sub + 32, 32, image.substr(root_sub, 32));
       image.replace(root_sub + 32, 11, "SUB2       ");
     }},
    {"directory_chain_loops",
     [](std::string& image) {
       unsigned sub = first_cluster(image, "SUB        ");
       // The cluster names itself as its successor, so the chain never reaches an end mark.
       set_fat12(image, sub, sub);
     }},
    {"file_chain_loops_with_a_huge_size",
     [](std::string& image) {
       // F.TXT is inside SUB\A, so the search begins in the data area.
       std::size_t f = entry_at(image, "F       TXT", data_start);
       unsigned cluster = static_cast<unsigned char>(image[f + 26]) | unsigned{static_cast<unsigned char>(image[f + 27])} << 8;
       set_fat12(image, cluster, cluster);
       // With 4294967280 bytes promised, the size does not stop a reader going round the loop.
       put32(image, f + 28, 0xFFFFFFF0u);
     }},
    {"clusters_out_of_range",
     [](std::string& image) {
       std::size_t f = entry_at(image, "F       TXT", data_start);
       // The volume's last cluster is 2848, so 0xFF0 (4080) and 4000 both lie past it. The damage
       // hits a file's start, the next link of a directory's chain and a root file's start.
       put16(image, f + 26, 0xFF0);
       set_fat12(image, first_cluster(image, "SUB        "), 0xFF0);
       put16(image, entry_at(image, "LOOSE   TXT") + 26, 4000);
     }},
    {"image_cut_short", [](std::string& image) { image.resize(data_start + 700); }},
    {"root_entries_beyond_the_image",
     [](std::string& image) {
       // 65520 entries of 32 bytes make 2096640 bytes, more than the whole image of 1474560.
       put16(image, 0x11, 0xFFF0);  // root entry count
     }},
};

// Each damage is tried on a writable and on a write-protected diskette.
class fat_damage : public image_on_drive_a, public ::testing::WithParamInterface<std::tuple<damage_case, bool>> {};

// Lists a tree as a program would: paths that do not fit its buffer are passed over.
int walk(const std::string& folder, int depth) {
  // Directories that contain themselves yield ever longer paths, and these two limits end the
  // descent.
  if (folder.size() > 200 || depth > 64) return 0;
  int seen = 0;
  flopgen::find_t entry;
  // Attribute mask 0x17 includes read-only, hidden, system and directory entries. The cap of 10000
  // ends a listing that keeps repeating entries.
  for (unsigned r = flopgen::_dos_findfirst((folder + "\\*.*").c_str(), 0x17, &entry); r == 0 && seen < 10000;
       r = flopgen::_dos_findnext(&entry)) {
    ++seen;
    std::string name = entry.name;
    // Following these two would revisit the same directories at each level.
    if (name == "." || name == "..") continue;
    std::string path = folder + "\\" + name;
    if ((entry.attrib & 0x10) != 0) {
      // Each level has its own find_t, so the search here goes on undisturbed after the recursion.
      seen += walk(path, depth + 1);
    } else {
      int handle = flopgen::_sopen(path.c_str(), o_rdonly, sh_denyno);
      char buffer[16384];
      // At most 100 reads of 16384 bytes, 1638400 in all, which is more than the image holds, so a
      // looping chain cannot keep the walk here.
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
      int handle = flopgen::_sopen("A:\\NEW.TXT", o_create, sh_denyno, s_iread_write);
      if (handle >= 0) {
        flopgen::_write(handle, "new", 3);
        flopgen::_close(handle);
      }
      flopgen::drives_close(flopgen::the_run().drives);
    });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(std::filesystem::file_size(image), bytes.size());
  if (write_protected) {
    EXPECT_EQ(read_file(image), bytes);
  }
}

// Seven damages, each with both settings, make 14 tests, with names such as
// "image_cut_short_writable".
INSTANTIATE_TEST_SUITE_P(table, fat_damage, ::testing::Combine(::testing::ValuesIn(damages), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<damage_case, bool>>& test) {
                           return std::string(std::get<0>(test.param).what) +
                                  (std::get<1>(test.param) ? "_write_protected" : "_writable");
                         });

// A copy of the root entry under another name, after the first one.
void name_again(std::string& image, const std::string& name, const std::string& again) {
  // From the named entry the search goes on to the first slot that starts with a zero byte, the
  // end of the directory.
  std::size_t at = entry_at(image, name);
  while (image[at] != '\0') at += 32;
  // The whole entry is copied, start cluster and size included, so both names claim the same
  // chain.
  image.replace(at, 32, image.substr(entry_at(image, name), 32));
  image.replace(at, 11, again);
}

// A live entry after the last one, naming cluster (its name holds a
// separator, so no path reaches it).
void put_entry_naming(std::string& image, unsigned cluster, unsigned char attributes) {
  std::size_t at = entry_at(image, "LOOSE   TXT");
  while (image[at] != '\0') at += 32;
  image.replace(at, 32, std::string(32, '\0'));
  image.replace(at, 11, "A/B     TXT");
  image[at + 11] = static_cast<char>(attributes);
  put16(image, at + 26, cluster);
  // A directory's size field is 0 on FAT. A file gets 700 bytes, which would need two clusters.
  put32(image, at + 28, (attributes & 0x10) != 0 ? 0 : 700);
}

// The short entry in this slot of a directory (its first cluster; 0 the root).
std::size_t slot_at(unsigned cluster, unsigned slot) { return (cluster == 0 ? 19 * 512 : cluster_offset(cluster)) + slot * 32; }

// A copy of the entry at from, put in slot of the same directory under
// name, the slots between deleted so a walk reaches it.
void put_copy(std::string& image, std::size_t from, unsigned cluster, unsigned slot, const std::string& name) {
  std::size_t at = slot_at(cluster, slot);
  for (std::size_t between = at - 32; image[between] == '\0'; between -= 32) image[between] = static_cast<char>(0xE5);
  image.replace(at, 32, image.substr(from, 32));
  image.replace(at, 11, name);
}

// Damage past what a repair may mend, on a diskette holding LOOSE.TXT and
// A.TXT (3 clusters each), B.TXT (2) and SUB, which holds A\F.TXT.
struct refused_damage {
  const char* what;
  std::function<void(std::string&)> damage;
  const char* reason;  // in the line that says why
  // A sector that cannot be read, by the offset where it starts; none when null.
  std::function<std::size_t(const std::string&)> unreadable = nullptr;
};

void no_change(std::string&) {}

const refused_damage refused_damages[] = {
    {"file_running_into_a_directory",
     [](std::string& image) { set_fat12(image, first_cluster(image, "LOOSE   TXT") + 2, first_cluster(image, "SUB        ")); },
     "shares cluster"},
    {"file_running_into_a_file",
     [](std::string& image) { set_fat12(image, first_cluster(image, "B       TXT") + 1, first_cluster(image, "A       TXT") + 1); },
     "shares cluster"},
    {"file_named_twice", [](std::string& image) { name_again(image, "A       TXT", "C       TXT"); }, "shares cluster"},
    {"directory_named_twice", [](std::string& image) { name_again(image, "SUB        ", "SUB2       "); }, "shares cluster"},
    {"directory_chain_loops",
     [](std::string& image) { set_fat12(image, first_cluster(image, "SUB        "), first_cluster(image, "SUB        ")); },
     "shares cluster"},
    {"file_naming_a_free_cluster", [](std::string& image) { put_entry_naming(image, 600, 0x20); }, "runs into free cluster 600"},
    {"directory_naming_a_free_cluster", [](std::string& image) { put_entry_naming(image, 600, 0x10); },
     "runs into free cluster 600"},
    {"chain_into_a_free_cluster",
     [](std::string& image) { set_fat12(image, first_cluster(image, "LOOSE   TXT") + 2, 700); }, "runs into free cluster 700"},
    {"chain_into_a_bad_cluster", [](std::string& image) { set_fat12(image, first_cluster(image, "LOOSE   TXT") + 1, 0xFF7); },
     "runs into bad cluster"},
    {"chain_into_a_reserved_value",
     [](std::string& image) { set_fat12(image, first_cluster(image, "LOOSE   TXT") + 1, 0xFF2); }, "runs past cluster"},
    {"entry_naming_a_cluster_past_the_volume", [](std::string& image) { put16(image, entry_at(image, "B       TXT") + 26, 4000); },
     "names cluster 4000"},
    // Whatever lies under a sector that cannot be read is not known to be free.
    {"subdirectory_sector_unreadable", no_change, "its directory sector",
     [](const std::string& image) { return cluster_offset(first_cluster(image, "SUB        ")); }},
    {"deeper_subdirectory_sector_unreadable", no_change, "its directory sector",
     [](const std::string& image) {
       unsigned sub = first_cluster(image, "SUB        ");
       std::size_t a = entry_at(image, "A          ", cluster_offset(sub));
       return cluster_offset(static_cast<unsigned char>(image[a + 26]) | unsigned{static_cast<unsigned char>(image[a + 27])} << 8);
     }},
    {"fat_sector_unreadable", no_change, "its FAT sector 3 cannot be read", [](const std::string&) { return std::size_t{3 * 512}; }},
    // Names a reader takes for "." or "..", on entries that are none.
    {"file_named_dot_dot_in_the_root",
     [](std::string& image) { image.replace(entry_at(image, "B       TXT"), 11, "..      TXT"); }, "is named as a dot entry"},
    {"file_named_dot_in_a_subdirectory",
     [](std::string& image) { image.replace(entry_at(image, "F       TXT", data_start), 11, ".       TXT"); },
     "is named as a dot entry"},
    {"dot_dot_directory_in_slot_5_of_a_subdirectory",
     [](std::string& image) {
       unsigned sub = first_cluster(image, "SUB        ");
       put_copy(image, slot_at(sub, 1), sub, 5, "..         ");
     },
     "in slot 5 is named as a dot entry"},
    {"dot_directory_in_the_root",
     [](std::string& image) { put_copy(image, entry_at(image, "SUB        "), 0, 8, ".          "); },
     "in slot 8 is named as a dot entry"},
    {"dot_entries_swapped",
     [](std::string& image) {
       unsigned sub = first_cluster(image, "SUB        ");
       image.replace(slot_at(sub, 0), 2, "..");
       image[slot_at(sub, 1) + 1] = ' ';
     },
     "in slot 0 is named as a dot entry"},
    {"dot_entry_not_a_directory",
     [](std::string& image) { image[slot_at(first_cluster(image, "SUB        "), 1) + 11] = 0x20; },
     "in slot 1 is named as a dot entry"},
};

// googletest finds this by its name and prints the row's description instead of its raw bytes.
void PrintTo(const refused_damage& c, std::ostream* out) { *out << c.what; }

void make_refused_fixture(const std::string& image) {
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "LOOSE.TXT", std::string(1500, 'l'), "A"));
  ASSERT_TRUE(mtools_put(image, "A.TXT", std::string(1500, 'a'), "A"));
  ASSERT_TRUE(mtools_put(image, "B.TXT", std::string(700, 'b'), "A"));
  ASSERT_TRUE(mtools_mkdir(image, "SUB"));
  ASSERT_TRUE(mtools_mkdir(image, "SUB/A"));
  ASSERT_TRUE(mtools_put(image, "SUB/A/F.TXT", std::string(3000, 'f'), "A"));
}

class fat_refused_damage : public image_on_drive_a, public ::testing::WithParamInterface<refused_damage> {};

using fat_sound_tree = image_on_drive_a;

// The table's diskette undamaged: its subdirectories' own dot entries are
// no damage, the wipe takes the whole tree and the copy fills it again.
TEST_F(fat_sound_tree, ItsDotEntriesAreNoDamage) {
  make_refused_fixture(image);
  if (HasFatalFailure()) return;
  const std::string added(5000, 'n');
  captured_output said = capture_output([&] {
    EXPECT_EQ(flopgen::delete_files("A:"), 0);
    int handle = flopgen::_sopen("A:\\NEW.TXT", o_create, sh_denyno, s_iread_write);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(flopgen::_write(handle, added.data(), static_cast<unsigned>(added.size())), static_cast<int>(added.size()));
    EXPECT_EQ(flopgen::_close(handle), 0);
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  });
  EXPECT_EQ(said.err, "");
  EXPECT_TRUE(expect_image_sound(image));
  auto files = mtools_files(image);
  ASSERT_TRUE(files.ok()) << files.messages;
  ASSERT_EQ(files.value.size(), 1u);
  EXPECT_EQ(files.value[0].path, "NEW.TXT");
  EXPECT_EQ(files.value[0].bytes, added);
}

// The diskette those damages are made on, damaged; its bytes.
std::string damaged_diskette(const std::string& image, const refused_damage& c) {
  make_refused_fixture(image);
  std::string bytes = read_file(image);
  c.damage(bytes);
  write_file(image, bytes);
  return bytes;
}

// Reading goes on; nothing is written, the wipe and the copy fail as on a
// write-protected diskette, and one line says why and what to do.
TEST_P(fat_refused_damage, IsNeverWrittenAndSaidOnce) {
  const refused_damage& c = GetParam();
  std::string bytes = damaged_diskette(image, c);
  if (HasFailure()) return;

  int created = 0;
  int read = 0;
  std::vector<fault_plan> plans;
  if (c.unreadable) plans.push_back(fails(fault_read_at, EIO).naming(image).covering(static_cast<long long>(c.unreadable(bytes))).from_then_on());
  fault_guard guard(plans);
  captured_output said = capture_output([&] {
    char buffer[100];
    int handle = flopgen::_sopen("A:\\A.TXT", o_rdonly, sh_denyno);
    if (handle >= 0) {
      read = flopgen::_read(handle, buffer, sizeof buffer);
      flopgen::_close(handle);
    }
    EXPECT_EQ(flopgen::delete_files("A:"), 0);
    created = flopgen::_sopen("A:\\NEW.TXT", o_create, sh_denyno, s_iread_write);
    if (created >= 0) flopgen::_close(created);
    flopgen::drives_close(flopgen::the_run().drives);
  });
  EXPECT_EQ(read, 100) << "reading a damaged diskette stops";
  EXPECT_LT(created, 0);
  EXPECT_TRUE(read_file(image) == bytes) << "a damaged diskette was written";
  std::string line = std::string("is damaged (");
  std::size_t at = said.err.find(line);
  ASSERT_NE(at, std::string::npos) << said.err;
  EXPECT_EQ(said.err.find(line, at + 1), std::string::npos) << "said more than once:\n" << said.err;
  EXPECT_NE(said.err.find(c.reason), std::string::npos) << said.err;
  EXPECT_NE(said.err.find("mend it with fsck.fat -a, or format it"), std::string::npos) << said.err;
}

// LABEL is a writer too: it refuses the volume with the reason, not only
// the run's own writes do. A read fault is made in this process, where
// LABEL's change is made through the drives as the command makes it (its
// line is the drive's last trouble); the rest run the command itself.
TEST_P(fat_refused_damage, IsRefusedByLabelWithTheReason) {
  const refused_damage& c = GetParam();
  std::string bytes = damaged_diskette(image, c);
  if (HasFailure()) return;
  if (c.unreadable) {
    fault_guard guard(fails(fault_read_at, EIO).naming(image).covering(static_cast<long long>(c.unreadable(bytes))).from_then_on());
    const unsigned char label[11] = {'Z', 'U', '_', 'O', 'R', ' ', ' ', ' ', ' ', ' ', ' '};
    std::string trouble;
    captured_output said = capture_output([&] {
      EXPECT_NE(flopgen::drive_set_label(flopgen::the_run().drives, 0, label), 0);
      trouble = flopgen::drives_last_trouble(flopgen::the_run().drives);
      flopgen::drives_close(flopgen::the_run().drives);
    });
    EXPECT_TRUE(read_file(image) == bytes) << "label wrote a damaged diskette";
    EXPECT_NE(trouble.find("is damaged ("), std::string::npos) << trouble;
    EXPECT_NE(trouble.find(c.reason), std::string::npos) << trouble;
    return;
  }
  tool_options options;
  options.environment = {{"FLOPGEN_DRIVE_A", image}};
  tool_run run = run_tool({FLOPGEN_LABEL_BINARY, "a:ZU_OR"}, options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(read_file(image) == bytes) << "label wrote a damaged diskette";
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("is damaged ("), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// A whole run over it, LABEL on PATH: the drive says why once, LABEL
// refuses too (so the run warns), the copy fails and nothing is written.
// (Read faults are made in this process only; the read-fault sweep runs
// whole runs over them.)
class fat_refused_damage_run : public fat_refused_damage {};

std::vector<refused_damage> damages_on_the_medium() {
  std::vector<refused_damage> rows;
  for (const refused_damage& c : refused_damages) {
    if (!c.unreadable) rows.push_back(c);
  }
  return rows;
}

TEST_P(fat_refused_damage_run, EndsAWholeRunWithNothingWritten) {
  const refused_damage& c = GetParam();
  std::string bytes = damaged_diskette(image, c);
  if (HasFailure()) return;
  std::string disk = scratch / "ship/DISKS/ENG/DISK1";
  make_folders(disk);
  std::string program = install_program(scratch / "ship");
  write_file(disk + "/README.TXT", "read me\n");
  std::string commands = scratch / "commands";
  make_folders(commands);
  std::filesystem::copy_file(FLOPGEN_LABEL_BINARY, commands + "/label");
  run_options options;
  options.arguments = {"a"};
  options.keys = "ey";
  options.environment = {{"FLOPGEN_DRIVE_A", image}, {"PATH", commands}};
  run_result run = run_program(program, options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(read_file(image) == bytes) << "a damaged diskette was written";
  EXPECT_NE(run.out.find("WARNING: Disk labeling not available"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Error copying files to disk 1."), std::string::npos) << run.err;
  std::size_t at = run.err.find("flopgen: drive A: (" + image + ") is damaged (");
  ASSERT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("flopgen: drive A:", at + 1), std::string::npos) << "said more than once:\n" << run.err;
  EXPECT_NE(run.err.find("label: drive A: (" + image + ") is damaged (", at), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(table, fat_refused_damage, ::testing::ValuesIn(refused_damages),
                         [](const ::testing::TestParamInfo<refused_damage>& test) { return test.param.what; });
INSTANTIATE_TEST_SUITE_P(table, fat_refused_damage_run, ::testing::ValuesIn(damages_on_the_medium()),
                         [](const ::testing::TestParamInfo<refused_damage>& test) { return test.param.what; });

// A crafted diskette's 8.3 name that would set the terminal's title: the
// run's damage line names it with its control bytes escaped, and nothing
// of the diskette reaches standard error raw.
TEST(fat_damage_run, DamageLineShowsTheNamesControlBytesEscaped) {
  installed_program p;
  p.add({{"ENG/DISK1/NEW.TXT", "new"}});
  std::string image = p.folder / "DISK1.IMG";
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "A.TXT", std::string(1500, 'a'), "A"));
  std::string bytes = read_file(image);
  // Shares A.TXT's clusters, so the survey names it.
  name_again(bytes, "A       TXT", "\x1b]2;PWN\x07TXT");
  write_file(image, bytes);
  run_options options;
  options.arguments = {"a"};
  options.keys = "ey";
  options.environment = {{"FLOPGEN_DRIVE_A", image}, {"PATH", p.commands}, {"TZ", "UTC"}};
  run_result r = run_program(p.program, options);
  EXPECT_NE(r.err.find("\\x1b]2;PWN\\x07.TXT shares cluster"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  EXPECT_EQ(read_file(image), bytes) << "a damaged diskette was written";
}

}  // namespace

}  // namespace flopgen_test
