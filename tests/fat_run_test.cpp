// Whole runs writing diskette images through a changer on drive A:, with the
// build's own label on PATH, judged by fsck.fat, mtools and DOSBox.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fat_tools.h"
#include "tests/notice_texts.h"
#include "tests/program_run.h"
#include "tests/transcript.h"
#include "tests/volume_check.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

using flopgen::eng_msgs;

struct disk_file {
  std::string name;  // host name in the disk directory
  std::string bytes;
  long long mtime;   // even, as FAT keeps 2-second steps
};

using disk_set = std::vector<std::vector<disk_file>>;  // DISK1, DISK2 ...

// The installed program with build/label on PATH and drive A: a changer of
// images in out/.
struct changer_program {
  installed_program p;
  std::string out = p.folder / "out";
  std::string pattern = out + "/DISK%d.IMG";
  std::vector<std::pair<std::string, std::string>> more_environment;  // beside the drive, PATH and TZ

  changer_program() {
    make_folders(out);
    fs::copy_file(FLOPGEN_LABEL_BINARY, p.commands + "/label");
  }

  std::string image(int disk) const { return out + "/DISK" + std::to_string(disk) + ".IMG"; }

  // Replaces the whole DISKS\ENG layout.
  void lay_out(const disk_set& disks) {
    std::error_code ignored;
    fs::remove_all(p.folder / "DISKS", ignored);
    p.add_folder("ENG");
    for (std::size_t d = 0; d < disks.size(); ++d) {
      for (const disk_file& file : disks[d]) {
        std::string path = p.folder / ("DISKS/ENG/DISK" + std::to_string(d + 1) + "/" + file.name);
        write_file(path, file.bytes);
        struct timespec times[2] = {{static_cast<time_t>(file.mtime), 0}, {static_cast<time_t>(file.mtime), 0}};
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "cannot stamp " << path;
      }
    }
  }

  // TZ=UTC so the FAT stamps read back by the tools (as UTC) match.
  run_result run(const std::string& keys, bool one_console = false) const {
    run_options options;
    options.arguments = {"a"};
    options.keys = keys;
    options.one_console = one_console;
    options.environment = {{"FLOPGEN_DRIVE_A", pattern}, {"PATH", p.commands}, {"TZ", "UTC"}};
    options.environment.insert(options.environment.end(), more_environment.begin(), more_environment.end());
    return run_program(p.program, options);
  }
};

std::vector<std::string> sorted_names(const std::vector<disk_file>& files) {
  std::vector<std::string> names;
  for (const disk_file& file : files) names.push_back(file.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Boot sector geometry, read from the image itself.
long cluster_bytes(const std::string& image) {
  std::string boot = read_file(image).substr(0, 512);
  if (boot.size() < 512) return -1;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(boot[at]); };
  return static_cast<long>(byte(0x0B) | byte(0x0C) << 8) * byte(0x0D);
}

// Sound, labelled ZU_OR, and holding exactly these files in the root with
// their bytes and stamps, and no cluster more than they need.
void expect_disk_holds(const std::string& image, const std::vector<disk_file>& files) {
  SCOPED_TRACE(image);
  EXPECT_TRUE(expect_image_sound(image));
  auto label = mlabel_of(image);
  ASSERT_TRUE(label.ok()) << label.messages;
  EXPECT_EQ(label.value, "ZU_OR");
  auto info = minfo_of(image);
  ASSERT_TRUE(info.ok()) << info.messages;
  EXPECT_EQ(info.value["disk label"], "ZU_OR      ");

  auto present = mtools_files(image);
  ASSERT_TRUE(present.ok()) << present.messages;
  std::vector<std::string> names;
  for (const mtools_file& f : present.value) names.push_back(f.path);
  EXPECT_EQ(names, sorted_names(files));
  volume_contents held = volume_files(image);
  ASSERT_TRUE(held.facts.volume) << held.facts.not_volume_why;
  auto attributes = mattrib_all(image);
  ASSERT_TRUE(attributes.ok()) << attributes.messages;
  long clusters = 0;
  std::size_t size = static_cast<std::size_t>(cluster_bytes(image));
  for (const disk_file& file : files) {
    SCOPED_TRACE(file.name);
    auto found = std::find_if(present.value.begin(), present.value.end(),
                              [&](const mtools_file& f) { return f.path == file.name; });
    if (found == present.value.end()) continue;
    EXPECT_FALSE(found->directory);
    EXPECT_EQ(found->size, static_cast<long long>(file.bytes.size()));
    EXPECT_EQ(found->mtime, file.mtime);
    const volume_file* on_disk = held.find("\\" + file.name);
    EXPECT_NE(on_disk, nullptr);
    EXPECT_EQ(on_disk != nullptr ? on_disk->bytes : "<not on the diskette>", file.bytes);
    EXPECT_EQ(attributes.value["::/" + file.name], "A");
    clusters += static_cast<long>((file.bytes.size() + size - 1) / size);
  }
  EXPECT_EQ(fsck_findings(image).used_clusters, clusters);
}

// The names after each "Copying file " in the transcript, in order.
std::vector<std::string> copied_names(const std::string& out) {
  std::vector<std::string> names;
  const std::string lead = "\nCopying file ";
  for (std::size_t at = out.find(lead); at != std::string::npos; at = out.find(lead, at + 1)) {
    std::size_t start = at + lead.size();
    names.push_back(out.substr(start, out.find('\n', start) - start));
  }
  return names;
}

const disk_set three_disks = {
    {{"README.TXT", "Read me first.\r\n", 1000000000}, {"SETUP.EXE", pattern_bytes(40000, 1), 1100000002}},
    {{"DATA.BIN", pattern_bytes(513, 2), 1200000004}, {"EMPTY.DAT", "", 1300000006}},
    {{"LAST.TXT", pattern_bytes(100000, 3), 1400000008}},
};

TEST(fat_run, ThreeDisksAllYesWriteThreeLabelledImagesWithTheirFiles) {
  changer_program c;
  c.lay_out(three_disks);
  run_result r = c.run("eyyy");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find(label_warning()), std::string::npos);
  EXPECT_NE(r.out.find(message(eng_msgs, 5, 3, 3)), std::string::npos);
  EXPECT_EQ(copied_names(r.out), (std::vector<std::string>{"README.TXT", "SETUP.EXE", "DATA.BIN", "EMPTY.DAT", "LAST.TXT"}));
  std::string done = message(eng_msgs, 10, 3);
  ASSERT_GE(r.out.size(), done.size());
  EXPECT_EQ(r.out.substr(r.out.size() - done.size()), done);
  // Nothing but the three media: no image named after the pattern itself.
  EXPECT_EQ(folder_names(c.out), (std::vector<std::string>{"DISK1.IMG", "DISK2.IMG", "DISK3.IMG"}));
  for (int disk = 1; disk <= 3; ++disk) {
    EXPECT_EQ(fs::file_size(c.image(disk)), 1474560u);
    expect_disk_holds(c.image(disk), three_disks[static_cast<std::size_t>(disk - 1)]);
  }
  // Each blank got its own serial.
  std::vector<std::string> serials;
  for (int disk = 1; disk <= 3; ++disk) serials.push_back(minfo_of(c.image(disk)).value["serial number"]);
  EXPECT_NE(serials[0], serials[1]);
  EXPECT_NE(serials[1], serials[2]);
}

TEST(fat_run, NoAtTheSecondDiskLeavesTheOtherImagesUnmade) {
  changer_program c;
  c.lay_out(three_disks);
  run_result r = c.run("eyn");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  std::string tail = message(eng_msgs, 6, 2, "a") + message(eng_msgs, 0) + "n\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(folder_names(c.out), std::vector<std::string>{"DISK1.IMG"});
  expect_disk_holds(c.image(1), three_disks[0]);
}

// The root as mcopy writes it out in a UTF-8 locale, so long names come
// back exactly (the shared readers run in the C locale, which turns
// non-ASCII into '_'): host name -> bytes, stamp.
std::map<std::string, std::pair<std::string, long long>> utf8_root(const std::string& image, std::string& messages) {
  scratch_folder out;
  tool_run run = run_tool({"env", "LC_ALL=C.UTF-8", "mcopy", "-s", "-m", "-n", "-i", image, "::/*", out.path + "/"});
  messages = run.out + run.err;
  std::map<std::string, std::pair<std::string, long long>> files;
  if (run.status != 0) return files;
  for (const std::string& name : folder_names(out.path)) {
    struct stat st;
    if (::lstat((out / name).c_str(), &st) != 0) continue;
    files[name] = {read_file(out / name), static_cast<long long>(st.st_mtim.tv_sec)};
  }
  return files;
}

TEST(fat_run, LongAndLowerCaseHostNamesKeepTheirNamesAndGetTheUsualAliases) {
  struct named_case {
    std::string host_name;
    std::string base;       // short alias as mdir shows it
    std::string extension;
    std::string long_name;  // as mdir shows it; empty for none
  };
  // The ASCII aliases are the ones mcopy itself makes for these names; a
  // character code page 437 lacks becomes '_' and asks for a ~N tail.
  const std::vector<named_case> cases = {
      {"readme.txt", "readme", "txt", ""},  // 8.3 in lower case: case flags, no long name
      {"Makefile", "MAKEFILE", "", "Makefile"},
      {"a long file name.text", "ALONGF~1", "TEX", "a long file name.text"},
      {"a long file name2.text", "ALONGF~2", "TEX", "a long file name2.text"},
      {"UPPER.TXT", "UPPER", "TXT", ""},
      {"two.dots.tar.gz", "TWODOT~1", "GZ", "two.dots.tar.gz"},
      {"price\xe2\x82\xac.txt", "PRICE_~1", "TXT", "price\xe2\x82\xac.txt"},
  };
  changer_program c;
  std::vector<disk_file> files;
  for (std::size_t i = 0; i < cases.size(); ++i)
    files.push_back({cases[i].host_name, pattern_bytes(300 * i + 7, static_cast<unsigned>(i)), 1500000000 + 2 * static_cast<long long>(i)});
  c.lay_out({files});
  run_result r = c.run("ey");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> shown = copied_names(r.out);
  EXPECT_EQ(shown, sorted_names(files));  // the host's names, in name order

  std::string image = c.image(1);
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mlabel_of(image).value, "ZU_OR");
  std::string messages;
  auto root = utf8_root(image, messages);
  ASSERT_EQ(root.size(), files.size()) << messages;
  for (const disk_file& file : files) {
    SCOPED_TRACE(file.name);
    ASSERT_EQ(root.count(file.name), 1u);
    EXPECT_EQ(root[file.name].first, file.bytes);
    EXPECT_EQ(root[file.name].second, file.mtime);
  }

  auto listing = mdir_all(image);
  ASSERT_TRUE(listing.ok()) << listing.messages;
  ASSERT_EQ(listing.value.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const named_case& n = cases[i];
    SCOPED_TRACE(n.host_name);
    auto entry = std::find_if(listing.value.begin(), listing.value.end(), [&](const mdir_entry& e) {
      return e.base == n.base && e.extension == n.extension;
    });
    ASSERT_NE(entry, listing.value.end());
    // mdir runs in the C locale and renders non-ASCII its own way; that
    // long name was compared exactly through the UTF-8 copy above.
    bool ascii = std::all_of(n.long_name.begin(), n.long_name.end(), [](char ch) { return (ch & 0x80) == 0; });
    if (ascii) {
      EXPECT_EQ(entry->long_name, n.long_name);
    } else {
      EXPECT_FALSE(entry->long_name.empty());
    }
    EXPECT_EQ(entry->size, static_cast<long long>(files[i].bytes.size()));
  }
}

TEST(fat_run, RerunWipesUsedImagesOfAnyMakeAndWritesTheNewLayout) {
  changer_program c;
  const disk_set first = {
      {{"README.TXT", pattern_bytes(3000, 4), 1000000000}, {"OLD.TXT", "old", 1000000002}},
      {{"Old Long Name.txt", pattern_bytes(5000, 5), 1000000004}},
  };
  c.lay_out(first);
  ASSERT_EQ(c.run("eyy").status, 0);

  // Disk 2 (written above) and disk 3 (a 720K diskette from mkfs.fat) get
  // what a wipe must clear: every attribute, a tree, a long name, an old label.
  for (int disk : {2, 3}) {
    std::string image = c.image(disk);
    if (disk == 3) {
      ASSERT_TRUE(make_formatted_image(image, 720, {"-n", "OLD"}));
    }
    ASSERT_TRUE(mtools_put(image, "RO.TXT", "ro", "RA"));
    ASSERT_TRUE(mtools_put(image, "HIDDEN.SYS", pattern_bytes(2000, 6), "HS"));
    ASSERT_TRUE(mtools_put(image, "ALL.BIN", "all", "RHSA"));
    ASSERT_TRUE(mtools_put(image, "Some long old name.doc", pattern_bytes(1500, 7), "A"));
    ASSERT_TRUE(mtools_mkdir(image, "TREE"));
    ASSERT_TRUE(mtools_mkdir(image, "TREE/DEEPER"));
    ASSERT_TRUE(mtools_put(image, "TREE/DEEPER/INNER.TXT", pattern_bytes(4000, 8), "RHS"));
    ASSERT_TRUE(mtools_put(image, "TREE/SIDE.TXT", "side", "H"));
    ASSERT_TRUE(mtools_set_attributes(image, "TREE", "RHS"));
    // An old file under a name the new layout uses again.
    ASSERT_TRUE(mtools_put(image, "C.TXT", pattern_bytes(9000, 14), "RHS"));
    ASSERT_TRUE(mtools_label(image, "OLDLABEL"));
    ASSERT_TRUE(expect_image_sound(image));
  }
  std::string serial_of_3 = minfo_of(c.image(3)).value["serial number"];

  const disk_set second = {
      {{"README.TXT", "short now", 1600000000}, {"NEW.TXT", pattern_bytes(700, 9), 1600000002}},
      {{"New Long Name.txt", pattern_bytes(1200, 10), 1600000004}},
      {{"C.TXT", pattern_bytes(2100, 11), 1600000006}},
  };
  c.lay_out(second);
  run_result r = c.run("eyyy");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find(label_warning()), std::string::npos);
  for (int disk = 1; disk <= 3; ++disk) expect_disk_holds(c.image(disk), second[static_cast<std::size_t>(disk - 1)]);
  // The 720K diskette was used as it was, not made anew.
  EXPECT_EQ(fs::file_size(c.image(3)), 737280u);
  EXPECT_EQ(minfo_of(c.image(3)).value["serial number"], serial_of_3);
}

// One disk of files with 8.3 and long names, written and then listed by
// DOSBox; the names DOS sees, with each file's bytes and stamp.
struct dosbox_seen {
  dosbox_listing listing;
  std::map<std::string, const disk_file*> expected;  // by DOS name
};

const std::vector<disk_file> dosbox_disk = {
    {"README.TXT", "Read me first.\r\n", 1000000000},            // 2001-09-09 01:46:40
    {"PROGRAM.EXE", pattern_bytes(30000, 12), 946684798},         // 1999-12-31 23:59:58
    {"Long name file.txt", pattern_bytes(1000, 13), 1234567890},  // 2009-02-13 23:31:30
    {"notes.doc", "", 315532800},                                 // 1980-01-01 00:00:00
};

void list_in_dosbox(dosbox_seen& seen) {
  changer_program c;
  c.lay_out({dosbox_disk});
  ASSERT_EQ(c.run("ey").status, 0);
  seen.listing = dosbox_dir(c.image(1));
  ASSERT_FALSE(seen.listing.timed_out) << seen.listing.log;
  ASSERT_TRUE(seen.listing.mounted) << seen.listing.mount_text << seen.listing.log;
  const char* dos_names[] = {"README.TXT", "PROGRAM.EXE", "LONGNA~1.TXT", "NOTES.DOC"};
  for (std::size_t i = 0; i < dosbox_disk.size(); ++i) seen.expected[dos_names[i]] = &dosbox_disk[i];
}

std::string dir_name(const dosbox_dir_entry& e) { return e.extension.empty() ? e.base : e.base + "." + e.extension; }

TEST(fat_run, DosboxListsTheWrittenFilesWithTheirSizes) {
  dosbox_seen seen;
  ASSERT_NO_FATAL_FAILURE(list_in_dosbox(seen));
  std::map<std::string, long long> expected, found, listed;
  for (const auto& [name, file] : seen.expected) expected[name] = static_cast<long long>(file->bytes.size());
  for (const dosbox_found& f : seen.listing.found) found[f.name] = f.size;
  for (const dosbox_dir_entry& e : seen.listing.entries) listed[dir_name(e)] = e.size;
  EXPECT_EQ(found, expected) << seen.listing.text;
  EXPECT_EQ(listed, expected) << seen.listing.text;
  for (const dosbox_found& f : seen.listing.found) EXPECT_EQ(f.attributes, 0x20) << f.name;
}

// DOSBox shows a file's creation stamp; a file holds one date and time,
// so every reader must see the source's.
TEST(fat_run, DosboxSeesEachFilesOwnDateAndTime) {
  dosbox_seen seen;
  ASSERT_NO_FATAL_FAILURE(list_in_dosbox(seen));
  ASSERT_EQ(seen.listing.found.size(), seen.expected.size()) << seen.listing.text;
  for (const dosbox_found& f : seen.listing.found) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(seen.expected.count(f.name), 1u);
    std::time_t when = static_cast<std::time_t>(seen.expected[f.name]->mtime);
    std::tm t{};
    ::gmtime_r(&when, &t);
    EXPECT_EQ(f.date, (t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    EXPECT_EQ(f.time, t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  }
  for (const dosbox_dir_entry& e : seen.listing.entries) {
    SCOPED_TRACE(dir_name(e));
    ASSERT_EQ(seen.expected.count(dir_name(e)), 1u);
    std::time_t when = static_cast<std::time_t>(seen.expected[dir_name(e)]->mtime);
    std::tm t{};
    ::gmtime_r(&when, &t);
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::snprintf(time, sizeof time, "%02d:%02d", t.tm_hour, t.tm_min);
    EXPECT_EQ(e.date, date);
    EXPECT_EQ(e.time, time);
  }
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The root of a 1.44 MB diskette has 224 entries, one of them the label
// ZU_OR: the 224th file is the first refused.
TEST(fat_run, FullRootIsSaidOnALineOfItsOwnBeforeTheRefusal) {
  changer_program c;
  std::vector<disk_file> files;
  for (int i = 1; i <= 225; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    files.push_back({name, "file " + std::to_string(i) + "\r\n", 1000000000});
  }
  c.lay_out({files});
  std::string notice = drive_notice(c.image(1), root_full_why(224));
  std::string refusal = message(eng_msgs, 14, "a:\\F224.TXT") + message(eng_msgs, 22, 1);

  run_result shown = c.run("ey", true);
  EXPECT_EQ(shown.status, 1);
  std::string tail = message(eng_msgs, 11, "F224.TXT") + "\n" + notice + refusal;
  ASSERT_GE(shown.out.size(), tail.size());
  EXPECT_EQ(shown.out.substr(shown.out.size() - tail.size()), tail);
  EXPECT_EQ(count_of(shown.out, "flopgen:"), 1u) << shown.out;

  // Apart, the program's own lines keep their streams; the notice's line
  // break goes with it.
  run_result apart = c.run("ey");
  EXPECT_EQ(apart.status, 1);
  EXPECT_EQ(apart.err, "\n" + notice + refusal);
  EXPECT_EQ(copied_names(apart.out).back(), "F224.TXT");
  EXPECT_EQ(copied_names(apart.out).size(), 224u);

  files.resize(223);
  expect_disk_holds(c.image(1), files);
}

// A file bigger than the diskette stops at a block stored in part, which
// gives no message of the program's own: the notice says why.
TEST(fat_run, FileBiggerThanTheDisketteIsSaidAsAFullDiskette) {
  changer_program c;
  c.lay_out({{{"HUGE.BIN", pattern_bytes(1500000, 4), 1000000000}}});
  run_result r = c.run("ey", true);
  EXPECT_EQ(r.status, 1);
  std::string tail =
      message(eng_msgs, 11, "HUGE.BIN") + "\n" + drive_notice(c.image(1), diskette_full_why) + message(eng_msgs, 22, 1);
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(count_of(r.out, "flopgen:"), 1u) << r.out;
  EXPECT_TRUE(expect_image_sound(c.image(1)));
}

TEST(fat_run, UnformattedImageStopsTheRunAtDiskOneAndStaysUnchanged) {
  changer_program c;
  c.lay_out(three_disks);
  const std::string text = "This is no diskette, only a text file.\n";
  write_file(c.image(1), text);
  run_result r = c.run("eyyy");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(c.image(1)), text);
  EXPECT_EQ(folder_names(c.out), std::vector<std::string>{"DISK1.IMG"});
  EXPECT_NE(r.out.find(message(eng_msgs, 7, "a")), std::string::npos);
  EXPECT_EQ(r.out.find(message(eng_msgs, 6, 2, "a")), std::string::npos);
  EXPECT_NE(r.err.find(message(eng_msgs, 22, 1)), std::string::npos);
  // flopgen says why once; label, run as a child, may add its own line.
  std::vector<std::string> why;
  std::size_t start = 0;
  while (start < r.err.size()) {
    std::size_t end = r.err.find('\n', start);
    if (end == std::string::npos) end = r.err.size();
    std::string line = r.err.substr(start, end - start);
    if (line.rfind("flopgen:", 0) == 0) why.push_back(line);
    start = end + 1;
  }
  ASSERT_EQ(why.size(), 1u) << r.err;
  EXPECT_NE(why[0].find("drive A: (" + c.image(1) + ")"), std::string::npos) << why[0];
  EXPECT_NE(why[0].find("holds no FAT12 or FAT16 volume"), std::string::npos) << why[0];
}

// How a changer's numbered names are made before the run: a disk's name
// may be another name of an earlier disk's file.
enum class made_as { fresh, empty_file, hard_link, symbolic_link };

struct medium_name {
  made_as how;
  int of = 0;  // the earlier disk a link leads to
};

struct one_file_case {
  const char* what;
  std::vector<medium_name> names;  // disks 1 to 3
  int refused;                     // the first disk whose name is an earlier disk's file; 0: none
};

class changer_media : public ::testing::TestWithParam<one_file_case> {};

// A fixed time, so each diskette's serial and stamps are as in a run into
// fresh images: a diskette that the refused one would have overwritten is
// compared byte for byte with that run's.
constexpr char fixed_epoch[] = "1300000000";

std::vector<std::string> reference_images() {
  changer_program reference;
  reference.more_environment = {{"SOURCE_DATE_EPOCH", fixed_epoch}};
  reference.lay_out(three_disks);
  run_result r = reference.run("eyyy");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> images;
  for (int disk = 1; disk <= 3; ++disk) images.push_back(read_file(reference.image(disk)));
  return images;
}

TEST_P(changer_media, NameOfAnEarlierDisksFileIsRefusedBeforeItIsWritten) {
  const one_file_case& t = GetParam();
  static const std::vector<std::string> expected = reference_images();
  changer_program c;
  c.more_environment = {{"SOURCE_DATE_EPOCH", fixed_epoch}};
  c.lay_out(three_disks);
  for (int disk = 1; disk <= 3; ++disk) {
    const medium_name& name = t.names[static_cast<std::size_t>(disk - 1)];
    std::string path = c.image(disk);
    if (name.how == made_as::empty_file) write_file(path, "");
    if (name.how == made_as::hard_link) fs::create_hard_link(c.image(name.of), path);
    if (name.how == made_as::symbolic_link) fs::create_symlink("DISK" + std::to_string(name.of) + ".IMG", path);
  }
  run_result r = c.run("eyyy");
  int last_done = t.refused == 0 ? 3 : t.refused - 1;
  for (int disk = 1; disk <= 3; ++disk) {
    SCOPED_TRACE("disk " + std::to_string(disk));
    bool done = r.out.find(message(eng_msgs, 10, disk)) != std::string::npos;
    EXPECT_EQ(done, disk <= last_done) << r.out;
  }
  // Every diskette done holds what a run into fresh images gives it, the
  // one that shares its file with the refused name included.
  for (int disk = 1; disk <= last_done; ++disk) {
    SCOPED_TRACE("disk " + std::to_string(disk));
    EXPECT_TRUE(read_file(c.image(disk)) == expected[static_cast<std::size_t>(disk - 1)]);
    expect_disk_holds(c.image(disk), three_disks[static_cast<std::size_t>(disk - 1)]);
  }
  if (t.refused == 0) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return;
  }
  EXPECT_EQ(r.status, 1);
  int earlier = t.names[static_cast<std::size_t>(t.refused - 1)].of;
  std::string line = drive_notice(c.image(t.refused), "is the same file as " + c.image(earlier) +
                                                          ", already used in this run: it is not written");
  // The drive fails as one not ready: the disk's first file cannot be
  // opened, and the copy of that disk fails.
  std::string first = "a:\\" + three_disks[static_cast<std::size_t>(t.refused - 1)][0].name;
  EXPECT_EQ(r.err, "\n" + line + message(eng_msgs, 14, first.c_str()) + message(eng_msgs, 22, t.refused));
}

INSTANTIATE_TEST_SUITE_P(
    table, changer_media,
    ::testing::Values(
        one_file_case{"hard_link", {{made_as::empty_file}, {made_as::hard_link, 1}, {made_as::fresh}}, 2},
        one_file_case{"symbolic_link", {{made_as::fresh}, {made_as::symbolic_link, 1}, {made_as::fresh}}, 2},
        one_file_case{"distinct_files", {{made_as::empty_file}, {made_as::empty_file}, {made_as::fresh}}, 0},
        one_file_case{"last_disk_is_the_first", {{made_as::empty_file}, {made_as::fresh}, {made_as::hard_link, 1}}, 3},
        one_file_case{"link_to_the_disk_before", {{made_as::fresh}, {made_as::fresh}, {made_as::symbolic_link, 2}}, 3}),
    [](const ::testing::TestParamInfo<one_file_case>& test) { return test.param.what; });

}  // namespace

}  // namespace flopgen_test
