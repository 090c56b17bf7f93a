// The judging helpers, tried on images made by mkfs.fat and mtools alone, so
// they can be trusted before they judge our own writer.
#include "tests/fat_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "tests/program_run.h"

namespace flopgen_test {
namespace {

// One UTC wall time from which each expected form is derived: epoch seconds, mdir and DIR text,
// and the packed DOS words. Use even seconds in test data, because FAT file times advance in steps
// of two and an odd second would not read back equal.
struct stamp {
  int year, month, day, hour, minute, second;
  // timegm takes the fields as UTC whatever zone the test process runs in, matching the tools'
  // fixed TZ; mktime would shift the result by the local offset.
  long long seconds() const {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<long long>(::timegm(&t));
  }
  std::string date() const {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
  }
  std::string time() const {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
    return text;
  }
  // Hours take the top five bits, minutes the next six, and two-second units the low five.
  // 14:05:06 gives 28672 + 160 + 3 = 0x70A3.
  int dos_time() const { return hour << 11 | minute << 5 | second / 2; }
  // Years count from 1980, so an earlier year has no valid encoding. 2001-02-03 gives 21 << 9 | 2
  // << 5 | 3 = 0x2A43, and 1980-01-01 gives 0x0021.
  int dos_date() const { return (year - 1980) << 9 | month << 5 | day; }
};

// The attribute letters must follow the order "RHSA", since they are compared as plain strings
// with what mattrib_of returns.
struct put_case {
  std::string path;  // under the root, '/' between folders
  std::string bytes;
  std::string attributes;
  stamp when;
};

// Covers NUL, CR, LF and 0x1A as well as the high bytes, so a reader that translates line ends or
// stops at a DOS end-of-file mark is caught.
std::string every_byte(int times) {
  std::string bytes;
  for (int i = 0; i < times * 256; ++i) bytes += static_cast<char>(i % 256);
  return bytes;
}

// Each line differs, so clusters that are swapped, repeated or dropped change the text. A count of
// 600 gives 80 + 810 + 5000 = 5890 bytes, which spans 12 clusters of 512 bytes.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

// Built once and shared by the tests. The entries include an empty file without extension or
// attributes, the earliest FAT date, a leap day and a one-case name next to a long one. The file
// in SUB/DEEP must stay last, because the DOSBox test takes its size from back().
const std::vector<put_case>& diskette_files() {
  static const std::vector<put_case> cases = {
      {"README.TXT", "hello, diskette\r\n", "A", {2001, 2, 3, 14, 5, 6}},
      {"HIDDEN.SYS", "hidden and system", "HS", {1999, 12, 31, 9, 8, 0}},
      {"READONLY.DAT", every_byte(3), "R", {1980, 1, 1, 0, 0, 0}},
      {"PLAIN", "", "", {2024, 2, 29, 23, 59, 58}},
      {"ALL.BIN", "x", "RHSA", {2010, 6, 15, 12, 30, 44}},
      {"SUB/lower.txt", "case flagged", "A", {2020, 10, 11, 8, 9, 10}},
      {"SUB/DEEP/Long file name.txt", numbered_lines(600), "A", {2037, 1, 2, 3, 4, 6}},
  };
  return cases;
}

// A parent stands before its child because SetUp creates the folders in this order.
const char* const diskette_folders[] = {"SUB", "SUB/DEEP"};
const char* const diskette_label = "FLOPTEST";

// Gives the folder in mdir's form, with a leading slash: "SUB/DEEP/x" becomes "/SUB/DEEP", and a
// bare name becomes "/".
std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "/" : "/" + path.substr(0, slash);
}

// Without a slash, rfind returns npos and adding 1 wraps to 0, so the whole path comes back.
std::string leaf_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Builds the DOS attribute byte that findfirst reports: "HS" gives 0x06 and "RHSA" gives 0x27.
// Other letters add nothing, and the directory bit 0x10 is not covered.
int attribute_byte(const std::string& letters) {
  int byte = 0;
  for (char c : letters) byte |= c == 'R' ? 0x01 : c == 'H' ? 0x02 : c == 'S' ? 0x04 : c == 'A' ? 0x20 : 0;
  return byte;
}

// A 1.44M diskette with files of every attribute, nested folders and a label.
class mtools_diskette : public ::testing::Test {
 protected:
  // Must be declared before image, whose initializer uses it; members are initialized in
  // declaration order.
  scratch_folder scratch;
  std::string image = scratch / "disk.img";

  // Folders come first because files are put into them. A failed ASSERT here makes GoogleTest skip
  // the test body, so no test judges a half-built image. The fixed serial number is what the minfo
  // check expects.
  void SetUp() override {
    ASSERT_TRUE(make_formatted_image(image, 1440, {"-i", "1234ABCD"}));
    for (const char* folder : diskette_folders) ASSERT_TRUE(mtools_mkdir(image, folder));
    for (const put_case& file : diskette_files())
      ASSERT_TRUE(mtools_put(image, file.path, file.bytes, file.attributes, file.when.seconds()));
    ASSERT_TRUE(mtools_label(image, diskette_label));
  }
};

// Reads the same data by separate routes, one path at a time and over the whole tree, so a parsing
// slip in one helper shows up as a disagreement with the table.
TEST_F(mtools_diskette, every_file_reads_back_as_put) {
  auto files = mtools_files(image);
  ASSERT_TRUE(files.ok()) << files.messages;
  auto attributes = mattrib_all(image);
  ASSERT_TRUE(attributes.ok()) << attributes.messages;
  for (const put_case& file : diskette_files()) {
    SCOPED_TRACE(file.path);
    auto bytes = mtype_of(image, file.path);
    ASSERT_TRUE(bytes.ok()) << bytes.messages;
    EXPECT_EQ(bytes.value, file.bytes);
    auto letters = mattrib_of(image, file.path);
    ASSERT_TRUE(letters.ok()) << letters.messages;
    EXPECT_EQ(letters.value, file.attributes);
    EXPECT_EQ(attributes.value["::/" + file.path], file.attributes);
    auto found = std::find_if(files.value.begin(), files.value.end(),
                              [&](const mtools_file& f) { return f.path == file.path; });
    // Stops the test before the iterator is dereferenced when the file was not found.
    ASSERT_NE(found, files.value.end());
    EXPECT_FALSE(found->directory);
    EXPECT_EQ(found->size, static_cast<long long>(file.bytes.size()));
    EXPECT_EQ(found->mtime, file.when.seconds());
    EXPECT_EQ(found->bytes, file.bytes);
  }
  // Nothing beyond what was put: the files and the two folders.
  EXPECT_EQ(files.value.size(), diskette_files().size() + 2);
  // Seven files and two folders make nine; the volume label must not appear as an entry in either
  // result.
  EXPECT_EQ(attributes.value.size(), diskette_files().size() + 2);
  for (const char* folder : diskette_folders) {
    auto found = std::find_if(files.value.begin(), files.value.end(),
                              [&](const mtools_file& f) { return f.path == folder; });
    ASSERT_NE(found, files.value.end()) << folder;
    EXPECT_TRUE(found->directory) << folder;
  }
}

TEST_F(mtools_diskette, mdir_shows_names_sizes_and_times) {
  auto tree = mdir_tree(image);
  ASSERT_TRUE(tree.ok()) << tree.messages;
  // Searches by displayed name, the long one if there is one. The returned pointer refers into
  // tree.value, so it holds only while tree stays alive and unchanged.
  auto entry_at = [&](const std::string& folder, const std::string& name) -> const mdir_entry* {
    for (const mdir_entry& entry : tree.value)
      if (entry.folder == folder && entry.name() == name) return &entry;
    return nullptr;
  };
  for (const put_case& file : diskette_files()) {
    SCOPED_TRACE(file.path);
    const mdir_entry* entry = entry_at(folder_of(file.path), leaf_of(file.path));
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->directory);
    EXPECT_EQ(entry->size, static_cast<long long>(file.bytes.size()));
    EXPECT_EQ(entry->date, file.when.date());
    EXPECT_EQ(entry->time, file.when.time());
  }
  // The short alias drops the blanks, keeps six characters and adds a number: "Long file name"
  // becomes LONGFI~1.
  const mdir_entry* long_one = entry_at("/SUB/DEEP", "Long file name.txt");
  ASSERT_NE(long_one, nullptr);
  EXPECT_EQ(long_one->base, "LONGFI~1");
  EXPECT_EQ(long_one->extension, "TXT");
  // A name that fits 8.3 and is lower case throughout is stored as a short name with case flags,
  // so mdir shows it in lower case but reports no long name.
  const mdir_entry* flagged = entry_at("/SUB", "lower.txt");
  ASSERT_NE(flagged, nullptr);
  EXPECT_EQ(flagged->base, "lower");
  EXPECT_EQ(flagged->long_name, "");
  // Only the first element spells out std::pair; the braced ones take their type from it. The dot
  // entries are looked up in subfolders because a FAT root directory has none.
  for (auto [folder, name] : {std::pair{"/", "SUB"}, {"/SUB", "DEEP"}, {"/SUB", "."}, {"/SUB/DEEP", ".."}}) {
    const mdir_entry* entry = entry_at(folder, name);
    ASSERT_NE(entry, nullptr) << folder << " " << name;
    EXPECT_TRUE(entry->directory) << folder << " " << name;
  }

  // Also tries the backslash spelling. The expected order is that of the directory slots: DEEP
  // precedes lower.txt because SetUp makes folders before files.
  auto sub = mdir_all(image, "\\SUB");
  ASSERT_TRUE(sub.ok()) << sub.messages;
  std::vector<std::string> names;
  for (const mdir_entry& entry : sub.value) names.push_back(entry.name());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "DEEP", "lower.txt"}));
}

TEST_F(mtools_diskette, label_boot_sector_and_fsck_agree) {
  auto label = mlabel_of(image);
  ASSERT_TRUE(label.ok()) << label.messages;
  EXPECT_EQ(label.value, diskette_label);
  auto info = minfo_of(image);
  ASSERT_TRUE(info.ok()) << info.messages;
  // The boot sector field is blank-padded to 11 characters, whereas mlabel_of trims the blanks.
  EXPECT_EQ(info.value["disk label"], "FLOPTEST   ");
  EXPECT_EQ(info.value["serial number"], "1234ABCD");
  EXPECT_EQ(info.value["sectors per fat"], "9");
  EXPECT_EQ(info.value["max available root directory slots"], "224");

  EXPECT_TRUE(expect_image_sound(image));
  fsck_report report = fsck_findings(image);
  long clusters = 2;  // the two folders
  // Rounds each size up to whole 512-byte clusters: 768 bytes take 2 and an empty file takes 0.
  // The files need 18, so with the folders the total is 20. The root directory lies outside the
  // cluster area and adds nothing.
  for (const put_case& file : diskette_files()) clusters += static_cast<long>((file.bytes.size() + 511) / 512);
  EXPECT_EQ(report.used_clusters, clusters);
  // 2880 sectors less 1 boot sector, 2 FATs of 9 and 14 root directory sectors leave 2847 clusters
  // of one sector.
  EXPECT_EQ(report.total_clusters, 2847);
}

// A failure has to reach the caller through the status, so that an empty value is not mistaken for
// an empty file, folder or label.
TEST_F(mtools_diskette, readers_fail_on_missing_paths) {
  EXPECT_FALSE(mtype_of(image, "NOPE.TXT").ok());
  EXPECT_FALSE(mattrib_of(image, "SUB/NOPE.TXT").ok());
  EXPECT_FALSE(mdir_all(image, "NOPE").ok());
  EXPECT_FALSE(mlabel_of(scratch / "missing.img").ok());
  fsck_report report = fsck_findings(scratch / "missing.img");
  EXPECT_NE(report.status, 0);
  EXPECT_FALSE(report.has_summary);
  EXPECT_FALSE(expect_image_sound(scratch / "missing.img"));
}

TEST_F(mtools_diskette, dosbox_lists_files_attributes_and_times) {
  dosbox_listing root = dosbox_dir(image);
  ASSERT_EQ(root.status, 0) << root.log;
  ASSERT_FALSE(root.timed_out);
  ASSERT_TRUE(root.mounted) << root.mount_text << root.log;
  std::size_t root_files = 0;
  for (const put_case& file : diskette_files()) {
    // One DOSBox session lists one directory. The root files all have upper case 8.3 names, so
    // their paths can be compared directly with what DOS shows.
    if (folder_of(file.path) != "/") continue;
    ++root_files;
    SCOPED_TRACE(file.path);
    auto dir_entry = std::find_if(root.entries.begin(), root.entries.end(), [&](const dosbox_dir_entry& e) {
      return (e.extension.empty() ? e.base : e.base + "." + e.extension) == file.path;
    });
    ASSERT_NE(dir_entry, root.entries.end()) << root.text;
    EXPECT_EQ(dir_entry->size, static_cast<long long>(file.bytes.size()));
    EXPECT_EQ(dir_entry->date, file.when.date());
    EXPECT_EQ(dir_entry->time, file.when.time());
    auto found = std::find_if(root.found.begin(), root.found.end(),
                              [&](const dosbox_found& f) { return f.name == file.path; });
    ASSERT_NE(found, root.found.end());
    EXPECT_EQ(found->attributes, attribute_byte(file.attributes));
    EXPECT_EQ(found->time, file.when.dos_time());
    EXPECT_EQ(found->date, file.when.dos_date());
    EXPECT_EQ(found->size, static_cast<long long>(file.bytes.size()));
  }
  // The files and SUB, and never the label entry.
  EXPECT_EQ(root.found.size(), root_files + 1);
  EXPECT_EQ(root.entries.size(), root_files + 1);
  auto sub = std::find_if(root.found.begin(), root.found.end(), [](const dosbox_found& f) { return f.name == "SUB"; });
  ASSERT_NE(sub, root.found.end());
  // Masks out the directory bit, so other attributes set on the folder do not matter.
  EXPECT_EQ(sub->attributes & 0x10, 0x10);

  dosbox_listing deep = dosbox_dir(image, "/SUB/DEEP");
  ASSERT_TRUE(deep.mounted) << deep.log;
  std::vector<std::string> names;
  for (const dosbox_found& f : deep.found) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "LONGFI~1.TXT"}));
  // The EXPECT above lets the test run on after a mismatch, so the size must be asserted before
  // indexing element 2.
  ASSERT_EQ(deep.found.size(), 3u);
  EXPECT_EQ(deep.found[2].size, static_cast<long long>(diskette_files().back().bytes.size()));
}

TEST(fat_tools, builders_refuse_what_mtools_refuses) {
  scratch_folder scratch;
  std::string image = scratch / "disk.img";
  ASSERT_TRUE(make_formatted_image(image, 720));
  ASSERT_TRUE(mtools_put(image, "README.TXT", "one"));
  EXPECT_FALSE(mtools_put(image, "readme.txt", "two"));  // one name, whatever the case
  EXPECT_FALSE(mtools_put(image, "NOWHERE/FILE.TXT", "three"));
  EXPECT_FALSE(mtools_put(image, "BAD.ATT", "four", "RX"));
  EXPECT_FALSE(mtools_set_attributes(image, "README.TXT", "D"));
  ASSERT_TRUE(mtools_mkdir(image, "SUB"));
  EXPECT_FALSE(mtools_mkdir(image, "SUB"));
  EXPECT_FALSE(make_formatted_image(scratch / "tiny.img", 1440, {"-F", "99"}));
  // The refused second put must leave the first file's bytes in place.
  auto bytes = mtype_of(image, "README.TXT");
  EXPECT_EQ(bytes.value, "one");
}

TEST(fat_tools, blank_diskette_reads_as_empty) {
  scratch_folder scratch;
  std::string image = scratch / "blank.img";
  ASSERT_TRUE(make_formatted_image(image, 1440));
  auto files = mtools_files(image);
  EXPECT_TRUE(files.ok()) << files.messages;
  EXPECT_TRUE(files.value.empty());
  auto tree = mdir_tree(image);
  EXPECT_TRUE(tree.ok()) << tree.messages;
  EXPECT_TRUE(tree.value.empty());
  fsck_report report = fsck_findings(image);
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(report.used_clusters, 0);
  EXPECT_EQ(report.total_clusters, 2847);

  auto label = mlabel_of(image);
  ASSERT_TRUE(label.ok()) << label.messages;
  EXPECT_EQ(label.value, "");
  ASSERT_TRUE(mtools_label(image, "FIRST"));
  EXPECT_EQ(mlabel_of(image).value, "FIRST");
  // An empty label removes the existing one, after which mlabel_of succeeds with an empty value,
  // just as on the fresh image.
  ASSERT_TRUE(mtools_label(image, ""));
  EXPECT_EQ(mlabel_of(image).value, "");
}

// Finds an 11-byte short name in the root directory of a 1.44M image.
std::size_t root_entry(const std::string& bytes, const std::string& short_name) {
  // The root directory follows the boot sector and two 9-sector FATs, at sector 19, and its 224
  // entries of 32 bytes fill 14 sectors. Names are matched in stored form, padded and without a
  // dot, such as "README  TXT".
  const std::size_t root = 19 * 512, end = 33 * 512;
  for (std::size_t at = root; at < end; at += 32)
    if (bytes.compare(at, 11, short_name) == 0) return at;
  return std::string::npos;
}

// The patch is a plain function pointer, so its lambda cannot capture anything. The finding is
// matched as a substring of fsck.fat's output lines.
struct damage_case {
  const char* what;
  void (*patch)(std::string& bytes);
  int status;
  const char* finding;
};

TEST(fat_tools, fsck_reports_damage) {
  scratch_folder scratch;
  std::string good = scratch / "good.img";
  ASSERT_TRUE(make_formatted_image(good, 1440));
  ASSERT_TRUE(mtools_put(good, "README.TXT", numbered_lines(100)));
  ASSERT_TRUE(mtools_put(good, "A long name.txt", "long"));
  ASSERT_TRUE(mtools_label(good, "GOODLABEL"));
  // The undamaged image must be free of findings first, so that whatever is reported later comes
  // from the patch.
  fsck_report sound = fsck_findings(good);
  EXPECT_EQ(sound.status, 0);
  EXPECT_TRUE(sound.has_summary);
  EXPECT_TRUE(sound.findings.empty());
  ASSERT_TRUE(expect_image_sound(good));

  // The first patch hits byte 4 of the second FAT, which starts at sector 10. The label patch
  // changes only the boot sector copy, at 0x2B, and keeps the length. The checksum case expects
  // exit status 0 with a finding, which shows that the exit status alone cannot prove an image
  // sound.
  const damage_case cases[] = {
      {"second FAT differs", [](std::string& b) { b[512 + 9 * 512 + 4] ^= 0x5A; }, 1, "FATs differ"},
      {"long name checksum",
       [](std::string& b) {
         std::size_t at = root_entry(b, "ALONGN~1TXT");
         // The long-name slot directly before the short entry holds the first part of the name,
         // and its byte 13 is the checksum of the short name.
         if (at != std::string::npos) b[at - 32 + 13] ^= '\xFF';
       },
       0, "Checksum in long filename part wrong"},
      {"labels differ", [](std::string& b) { b.replace(0x2B, 11, "OTHERLABEL "); }, 1, "Volume label"},
      {"bad short name",
       [](std::string& b) {
         std::size_t at = root_entry(b, "README  TXT");
         if (at != std::string::npos) b[at + 2] = '?';
       },
       1, "Bad short file name"},
  };
  for (const damage_case& damage : cases) {
    SCOPED_TRACE(damage.what);
    // Starts from the good image each time, so damage does not add up from case to case.
    std::string bytes = read_file(good);
    damage.patch(bytes);
    // Catches a patch that did nothing, as happens when root_entry finds no match and the lambda
    // skips its write.
    ASSERT_NE(bytes, read_file(good));
    std::string image = scratch / "damaged.img";
    write_file(image, bytes);
    fsck_report report = fsck_findings(image);
    EXPECT_EQ(report.status, damage.status) << report.output;
    EXPECT_TRUE(report.has_summary) << report.output;
    bool named = std::any_of(report.findings.begin(), report.findings.end(),
                             [&](const std::string& line) { return line.find(damage.finding) != std::string::npos; });
    EXPECT_TRUE(named) << report.output;
    ::testing::AssertionResult judged = expect_image_sound(image);
    EXPECT_FALSE(judged);
    EXPECT_NE(std::string(judged.message()).find(damage.finding), std::string::npos) << judged.message();
    EXPECT_EQ(read_file(image), bytes) << "fsck.fat -n changed the image";
  }
}

TEST(fat_tools, dosbox_does_not_mount_a_blank_file) {
  scratch_folder scratch;
  std::string image = scratch / "zero.img";
  // The size is right for a 1.44M diskette, 2880 sectors of 512 bytes, but there is no boot sector
  // or file system. DOSBox still exits with 0, so only mounted tells the refusal.
  write_file(image, std::string(1474560, '\0'));
  dosbox_listing listing = dosbox_dir(image);
  EXPECT_EQ(listing.status, 0) << listing.log;
  EXPECT_FALSE(listing.timed_out);
  EXPECT_FALSE(listing.mounted) << listing.mount_text;
  EXPECT_NE(listing.mount_text, "");
  EXPECT_TRUE(listing.entries.empty()) << listing.text;
  EXPECT_TRUE(listing.found.empty());
}

TEST(fat_tools, run_tool_captures_bounds_and_isolates) {
  tool_run split = run_tool({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(split.status, 3);
  EXPECT_EQ(split.out, "out\n");
  EXPECT_EQ(split.err, "err\n");

  tool_options merged;
  merged.merge_err = true;
  tool_run together = run_tool({"sh", "-c", "echo 1; echo 2 >&2; echo 3"}, merged);
  EXPECT_EQ(together.out, "1\n2\n3\n");

  // Fixed variables only, and a HOME of its own that holds nothing.
  tool_run environment = run_tool({"sh", "-c", "echo \"$TZ|$LC_ALL|$MTOOLSRC\"; echo \"$HOME\"; ls -A \"$HOME\""});
  std::vector<std::string> lines;
  // Splits the output at newlines. A last line without one is kept, since substr cuts an overlong
  // count at the end of the text. Exactly two lines also proves HOME empty, because ls would print
  // more.
  for (std::size_t at = 0; at < environment.out.size();) {
    std::size_t end = environment.out.find('\n', at);
    lines.push_back(environment.out.substr(at, end - at));
    at = end == std::string::npos ? environment.out.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << environment.out;
  EXPECT_EQ(lines[0], "UTC|C|");
  const char* own_home = std::getenv("HOME");
  EXPECT_NE(lines[1], own_home != nullptr ? own_home : "");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lines[1].rfind("/tmp/", 0), 0u) << lines[1];

  tool_options brief;
  brief.timeout_seconds = 1;
  auto start = std::chrono::steady_clock::now();
  tool_run hung = run_tool({"sleep", "30"}, brief);
  EXPECT_TRUE(hung.timed_out);
  // The deadline kill is SIGKILL, signal 9, hence 137.
  EXPECT_EQ(hung.status, 128 + 9);
  // Ten seconds leaves slack for a busy machine yet stays well below the 30 the sleep would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // 127 is the status shells use for a command that was not found.
  EXPECT_EQ(run_tool({"no-such-tool-here"}).status, 127);
}

}  // namespace
}  // namespace flopgen_test
