// A directory's name index stays true through every change to the
// directory: each lookup it answers is the one a walk of the directory
// gives, and new entries land in the first free run a walk finds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/fat/fat_directory.h"
#include "platform/fat/fat_services.h"
#include "tests/fat_tools.h"
#include "tests/program_run.h"

namespace flopgen_test {

namespace {

// What a lookup came to: "-" for no entry, else where and what it is.
std::string outcome(int found, const flopgen::fat_entry& entry) {
  if (found < 0) return "unreadable";
  if (found == 0) return "-";
  return std::to_string(entry.first_slot) + ".." + std::to_string(entry.slot) + " " + entry.short_name + " '" +
         entry.long_name + "'";
}

bool is_dot(const flopgen::fat_entry& entry) { return entry.raw_name[0] == '.'; }

// The first entry of the walk that answers to name, as DOS compares names.
std::string scanned(flopgen::fat_directory* directory, const char* name) {
  char converted[flopgen::fat_long_name_units * 3 + 1];
  flopgen::fat_long_form(name, converted, sizeof converted);
  std::uint32_t slot = 0;
  flopgen::fat_entry entry;
  for (;;) {
    int found = flopgen::fat_next_entry(directory, &slot, &entry);
    if (found <= 0) return outcome(found, entry);
    if ((entry.attributes & flopgen::fat_attribute_label) != 0 || is_dot(entry)) continue;
    bool by_short = flopgen::fat_same_name_key(entry.short_name, name) ||
                    flopgen::fat_same_name_key(entry.short_name, converted);
    bool by_long = entry.long_name[0] != '\0' && flopgen::fat_same_name_key(entry.long_name, converted);
    if (by_short || by_long) return outcome(1, entry);
  }
}

std::string looked_up(flopgen::fat_directory* directory, const char* name) {
  flopgen::fat_entry entry;
  return outcome(flopgen::fat_find_entry(directory, name, &entry), entry);
}

// Names asked for after every step: long names, aliases and 8.3 names in
// other cases and with trailing dots and spaces, and names never made.
const char* const probes[] = {
    "Readme.txt",   "README.TXT",   "readme.txt. ", "A Long File Name.text", "a long file name.TEXT  ",
    "ALONGF~1.TEX", "alongf~1.tex", "longfilename.txt", "LONGFI~1.TXT", "longfi~2.txt",
    "LONGFILENAMES.TXT", "short.txt",   "NEWNAME.TXT",  "newnam~1.txt", "F07.TXT",
    "f16.txt",      "DISKLABEL",    "NEWNAME TXT",  "missing.txt",  ".",
    "..",           "Another quite long name for a file.dat",
};

enum step_kind { add, remove_entry, relabel, make_read_only };

struct step {
  step_kind kind;
  const char* name;  // the entry's name, or the label's 11 bytes
  int status;        // fat_add_entry's: 0, or the errno it fails with
};

const step steps[] = {
    {add, "Readme.txt", 0},
    {add, "A Long File Name.text", 0},
    {add, "longfilename.txt", 0},
    {add, "longfilenames.txt", 0},
    {add, "README.TXT", EEXIST},
    {add, "a long file name.text.", EEXIST},
    {remove_entry, "A Long File Name.text", 0},
    // Fits the freed run: it takes the run's first slot.
    {add, "short.txt", 0},
    // Too long for what is left of the run: it goes to the end.
    {add, "Another quite long name for a file.dat", 0},
    {make_read_only, "short.txt", 0},
    {remove_entry, "Readme.txt", 0},
    {remove_entry, "longfilenames.txt", 0},
    // A label holding NEWNAME.TXT's 11 bytes makes the name take an alias;
    // once the label is another, the plain name is free again.
    {relabel, "NEWNAME TXT", 0},
    {add, "newname.txt", 0},
    {relabel, "DISKLABEL  ", 0},
    {remove_entry, "newname.txt", 0},
    {add, "NEWNAME.TXT", 0},
    {add, "A Long File Name.text", 0},
};

// Enough 8.3 names to grow a subdirectory past its first cluster.
std::vector<std::string> numbered_names() {
  std::vector<std::string> names;
  for (int i = 1; i <= 20; ++i) names.push_back((i < 10 ? "F0" : "F") + std::to_string(i) + ".TXT");
  return names;
}

struct index_case {
  const char* where;  // "" the root, else a subdirectory made by mtools
};

class fat_name_index : public ::testing::TestWithParam<index_case> {
 protected:
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  flopgen::fat_volume* volume = nullptr;
  std::string last_label;  // 11 bytes, as the label entry holds it

  void SetUp() override {
    int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flopgen::fat_format_blank_diskette(fd), 0);
    ::close(fd);
    if (GetParam().where[0] != '\0') {
      tool_run made = run_tool({"mmd", "-i", image, std::string("::/") + GetParam().where});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    fd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flopgen::fat_mount(fd, true, false, &volume), 0);
  }
  void TearDown() override {
    if (volume != nullptr) {
      EXPECT_EQ(flopgen::fat_unmount(volume), 0);
    }
  }

  void open_directory(flopgen::fat_directory* directory) {
    flopgen::fat_directory root;
    ASSERT_TRUE(flopgen::fat_open_directory(volume, 0, &root));
    *directory = root;
    if (GetParam().where[0] == '\0') return;
    flopgen::fat_entry entry;
    ASSERT_EQ(flopgen::fat_find_entry(&root, GetParam().where, &entry), 1);
    ASSERT_TRUE(flopgen::fat_open_directory(volume, entry.first_cluster, directory));
  }

  // Every probe answered as the walk answers it; a fresh directory handle
  // each time, as each service call makes one.
  void expect_lookups_as_scanned(const std::string& after) {
    expect_short_names_apart(after);
    for (const char* probe : probes) {
      flopgen::fat_directory directory;
      open_directory(&directory);
      std::string expected = scanned(&directory, probe);
      EXPECT_EQ(looked_up(&directory, probe), expected) << "'" << probe << "' after " << after;
    }
  }

  // No two entries of the walk share their 11 bytes, the label's included,
  // and the root holds the label last written.
  void expect_short_names_apart(const std::string& after) {
    flopgen::fat_directory directory;
    open_directory(&directory);
    std::set<std::string> seen;
    std::uint32_t slot = 0;
    flopgen::fat_entry entry;
    while (flopgen::fat_next_entry(&directory, &slot, &entry) == 1) {
      std::string raw(reinterpret_cast<const char*>(entry.raw_name), sizeof entry.raw_name);
      EXPECT_TRUE(seen.insert(raw).second) << "'" << raw << "' twice after " << after;
    }
    EXPECT_EQ(labels_in_root(), last_label) << "after " << after;
  }

  // The root's label entries, as the walk gives them.
  std::string labels_in_root() {
    flopgen::fat_directory root;
    flopgen::fat_open_directory(volume, 0, &root);
    std::string labels;
    std::uint32_t slot = 0;
    flopgen::fat_entry entry;
    while (flopgen::fat_next_entry(&root, &slot, &entry) == 1) {
      if ((entry.attributes & flopgen::fat_attribute_label) != 0) {
        labels += std::string(labels.empty() ? "" : "+") + std::string(reinterpret_cast<const char*>(entry.raw_name), 11);
      }
    }
    return labels;
  }

  void apply(const step& s, const std::string& label) {
    flopgen::fat_directory directory;
    open_directory(&directory);
    flopgen::fat_entry entry;
    switch (s.kind) {
      case add: {
        errno = 0;
        int result = flopgen::fat_add_entry(&directory, s.name, flopgen::fat_attribute_archive, &entry);
        EXPECT_EQ(result == 0 ? 0 : errno, s.status) << label;
        break;
      }
      case remove_entry:
        ASSERT_EQ(flopgen::fat_find_entry(&directory, s.name, &entry), 1) << label;
        ASSERT_EQ(flopgen::fat_delete_entry(&directory, entry), 0) << label;
        break;
      case relabel:
        ASSERT_EQ(flopgen::fat_write_label(volume, reinterpret_cast<const unsigned char*>(s.name)), 0) << label;
        last_label = s.name;
        break;
      case make_read_only:
        ASSERT_EQ(flopgen::fat_find_entry(&directory, s.name, &entry), 1) << label;
        entry.attributes |= flopgen::fat_attribute_read_only;
        ASSERT_EQ(flopgen::fat_store_entry(&directory, entry), 0) << label;
        break;
    }
  }
};

TEST_P(fat_name_index, EveryLookupAfterEachChangeIsTheOneAWalkGives) {
  expect_lookups_as_scanned("nothing");
  int number = 0;
  for (const step& s : steps) {
    std::string label = "step " + std::to_string(++number) + " (" + s.name + ")";
    apply(s, label);
    expect_lookups_as_scanned(label);
  }
  for (const std::string& name : numbered_names()) apply({add, name.c_str(), 0}, name);
  expect_lookups_as_scanned("the numbered names");
  ASSERT_EQ(flopgen::fat_flush(volume), 0);
  EXPECT_TRUE(expect_image_sound(image));
}

TEST_P(fat_name_index, NewEntriesTakeTheFirstFreeRunAWalkFinds) {
  // One slot, two (one long-name piece), one, three (two pieces).
  for (const char* name : {"one.txt", "A name of 2", "three.txt", "A much longer name here"}) apply({add, name, 0}, name);
  flopgen::fat_directory directory;
  open_directory(&directory);
  auto where = [&](const std::string& name) {
    flopgen::fat_entry entry;
    EXPECT_EQ(flopgen::fat_find_entry(&directory, name.c_str(), &entry), 1) << name;
    return std::to_string(entry.first_slot) + ".." + std::to_string(entry.slot);
  };
  std::uint32_t base = GetParam().where[0] == '\0' ? 0 : 2;  // past "." and ".."
  auto slots = [&](std::uint32_t from, std::uint32_t to) {
    return std::to_string(base + from) + ".." + std::to_string(base + to);
  };
  ASSERT_EQ(where("A much longer name here"), slots(4, 6));
  apply({remove_entry, "A name of 2", 0}, "two");
  apply({remove_entry, "one.txt", 0}, "one");
  // Slots 0..2 are one free run now, as long as a name of two pieces needs.
  apply({add, "A name of 3 slots", 0}, "three slots");
  EXPECT_EQ(where("A name of 3 slots"), slots(0, 2));
  apply({remove_entry, "three.txt", 0}, "three");
  apply({remove_entry, "A much longer name here", 0}, "longer");
  // Slots 3..6 are free and run on past the end: seven slots start at 3.
  std::string seven = std::string(70, 's') + ".txt";
  apply({add, seven.c_str(), 0}, "seven");
  EXPECT_EQ(where(seven), slots(3, 9));
  expect_lookups_as_scanned("the free runs");
  ASSERT_EQ(flopgen::fat_flush(volume), 0);
  EXPECT_TRUE(expect_image_sound(image));
  auto files = mtools_files(image);
  ASSERT_TRUE(files.ok()) << files.messages;
  std::size_t plain = 0;
  for (const mtools_file& file : files.value) plain += file.directory ? 0 : 1;
  EXPECT_EQ(plain, 2u);
}

INSTANTIATE_TEST_SUITE_P(table, fat_name_index, ::testing::Values(index_case{""}, index_case{"SUB"}),
                         [](const ::testing::TestParamInfo<index_case>& case_info) {
                           return std::string(case_info.param.where[0] == '\0' ? "root" : "subdirectory");
                         });

}  // namespace

}  // namespace flopgen_test
