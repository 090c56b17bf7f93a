// flopgen --check: what it says of a layout, held against what a run then
// writes (the driver's own result, read by an independent volume reader),
// and that it writes nothing anywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/case_names.h"
#include "tests/fat_tools.h"
#include "tests/transcript.h"
#include "tests/volume_check.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

// Matches a whole line, not a part of one: the newline put before the output lets its first line
// match too, and the newline after the wanted text rejects a line that goes on. Looking for "ENG
// disk 1: SUB" thus fails when the output says "ENG disk 1: SUB: is a folder".
bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// Puts --check first and the caller's words after it, in their order. The caller's environment
// goes behind the defaults, and tests that pass FLOPGEN_DRIVE_A again count on the later value
// being the one the program sees.
run_result check(const installed_program& p, const std::vector<std::string>& words,
                 const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  run_options options;
  options.arguments = {"--check"};
  options.arguments.insert(options.arguments.end(), words.begin(), words.end());
  // The dates in the expected lines are UTC: 162993600 seconds are 1886.5 days, which is
  // 1975-03-02 12:00:00. Under the host's own time zone the printed hour, and near a year's end
  // the year, could differ.
  options.environment = {{"FLOPGEN_DRIVE_A", p.drive_a}, {"PATH", p.commands}, {"TZ", "UTC"}};
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  return run_program(p.program, options);
}

// One kind of entry the layout may hold besides plain files.
enum class entry_kind { file, folder, fifo, dangling_link };

// A path alone makes a plain file of one byte, enough to take one cluster. The size and the date
// count for plain files and are ignored for the other kinds.
struct layout_entry {
  std::string path;  // below DISKS
  entry_kind kind = entry_kind::file;
  std::size_t size = 1;
  long long mtime = 0;  // seconds since 1970; 0: as written
};

// Creates one entry of the layout under the program's DISKS folder. A link or a date that cannot
// be made is recorded as a test failure, but the function returns normally, so the check still
// runs on what is there.
void make_entry(const installed_program& p, const layout_entry& e) {
  std::string path = p.folder / ("DISKS/" + e.path);
  switch (e.kind) {
    case entry_kind::file: {
      write_file(path, pattern_bytes(e.size, 3));
      // The same time serves as access and modification time. As 0 means "leave the date as
      // written", an entry cannot ask for 1970-01-01 00:00:00 itself.
      timespec times[2] = {{e.mtime, 0}, {e.mtime, 0}};
      if (e.mtime != 0 && ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "no date " << path;
      break;
    }
    case entry_kind::folder:
      make_folders(path);
      break;
    case entry_kind::fifo:
      // mkfifo makes the last part of the path and no folders, so the disk's folder has to exist
      // first. The same holds for symlink below.
      make_folders(fs::path(path).parent_path());
      ::mkfifo(path.c_str(), 0644);
      break;
    case entry_kind::dangling_link:
      make_folders(fs::path(path).parent_path());
      // A relative target is looked up in the link's own folder, so the link dangles as long as
      // the layout puts no entry called "nowhere" beside it.
      if (::symlink("nowhere", path.c_str()) != 0) ADD_FAILURE() << "no link " << path;
      break;
  }
}

// The names F1.TXT, F2.TXT and so on are upper-case 8.3 names, which take one root entry each.
// With the label's entry, 223 of them fill a root of 224 exactly and 224 need 225.
std::vector<layout_entry> numbered_files(const std::string& disk, int count) {
  std::vector<layout_entry> files;
  for (int i = 1; i <= count; ++i) files.push_back({disk + "/F" + std::to_string(i) + ".TXT"});
  return files;
}

// One layout, the words given after --check, and a line that must appear whole in the output.
// Other lines may stand beside it, so a case does not pin down the full report.
struct problem_case {
  const char* what;
  std::vector<layout_entry> layout;
  std::vector<std::string> words;
  std::string line;  // the problem's line; "{folder}" is the program's folder
};

// GoogleTest finds this by the type's namespace and prints the case's words in failure reports,
// where it would otherwise dump the struct's raw bytes.
void PrintTo(const problem_case& c, std::ostream* out) { *out << c.what; }

// Closes the lines of problems that halt the copy. Cases without it are the ones where the copy
// goes on, such as a skipped subfolder or a date stored as the nearest one FAT holds, and those
// where another text tells what happens.
const std::string stops = ": the run stops at this file";

class layout_problem : public ::testing::TestWithParam<problem_case> {};

// Each problem a run would meet is one line naming the disk and the file,
// and the check ends 1; the disks without problems still fit.
TEST_P(layout_problem, IsOneLineNamingTheDiskAndTheFile) {
  const problem_case& c = GetParam();
  installed_program p;
  for (const layout_entry& e : c.layout) make_entry(p, e);
  run_result r = check(p, c.words);
  // The parameter is const and shared, so the placeholder is filled in on a copy. The folder's
  // name is known only now, as it belongs to the program installed for this one test.
  std::string line = c.line;
  // 8 is the length of "{folder}". The search starts from the front after each replacement, so a
  // line with several marks, such as the one for a missing DISKS folder, has them all filled in.
  for (std::size_t at; (at = line.find("{folder}")) != std::string::npos;) line.replace(at, 8, p.folder.path);
  EXPECT_TRUE(has_line(r.out, line)) << "no line\n" << line << "\nin\n" << r.out;
  EXPECT_EQ(r.status, 1) << r.out;
  // The report has to close with the program's own summary or error line. find must return 0, so
  // the text has to stand at the very start of that line.
  EXPECT_EQ(lines_of(r.out).back().find("flopgen --check: "), 0u) << r.out;
  // The space before the 0 matters: without it a summary of "10 problems" would be taken for one
  // of no problems.
  EXPECT_EQ(r.out.find(" 0 problems"), std::string::npos) << r.out;
}

// The first list is taken by value, so the caller's list stays as it was and the result can be
// used directly inside a case's braces.
std::vector<layout_entry> with(std::vector<layout_entry> a, const std::vector<layout_entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Of two clashing names the line blames the later one in byte order: " y" sorts before "y", so y
// is named, and "longfilename.txt" sorts before "longfi~1.txt" because l is below ~. In the case
// of too many bytes, two files of 1563 clusters need 3126, which is 279 over 2847, and 279 * 512
// is 142848 bytes. The last date ends in :58 because FAT keeps the seconds in steps of two.
INSTANTIATE_TEST_SUITE_P(
    table, layout_problem,
    ::testing::Values(
        problem_case{"two names, one on the diskette (case)",
                     {{"ENG/DISK1/A.TXT"}, {"ENG/DISK1/a.txt"}},
                     {},
                     "ENG disk 1: a.txt: comes to the same name on the diskette as A.TXT, copied before it" + stops},
        problem_case{"two names, one on the diskette (trailing dot)",
                     {{"ENG/DISK1/trail"}, {"ENG/DISK1/trail."}},
                     {},
                     "ENG disk 1: trail.: comes to the same name on the diskette as trail, copied before it" + stops},
        problem_case{"two names, one on the diskette (leading space)",
                     {{"ENG/DISK1/y"}, {"ENG/DISK1/ y"}},
                     {},
                     "ENG disk 1: y: comes to the same name on the diskette as  y, copied before it" + stops},
        problem_case{"a name like another's alias",
                     {{"ENG/DISK1/longfilename.txt"}, {"ENG/DISK1/longfi~1.txt"}},
                     {},
                     "ENG disk 1: longfi~1.txt: comes to the same name on the diskette as longfilename.txt, copied "
                     "before it" + stops},
        problem_case{"control bytes in a name, shown escaped",
                     {{"ENG/DISK1/A\x1b]2;X\x07.TXT"}},
                     {},
                     "ENG disk 1: A\\x1b]2;X\\x07.TXT: no FAT name can hold it" + stops},
        problem_case{"a DOS device name",
                     {{"ENG/DISK1/nul.txt"}},
                     {},
                     "ENG disk 1: nul.txt: is the DOS device name NUL, which DOS opens instead of a file" + stops},
        problem_case{"a subfolder",
                     {{"ENG/DISK1/A.TXT"}, {"ENG/DISK1/SUB/B.TXT"}},
                     {},
                     "ENG disk 1: SUB: is a folder: the copy skips it and what it holds"},
        problem_case{"a pipe", {{"ENG/DISK1/PIPE", entry_kind::fifo}}, {},
                     "ENG disk 1: PIPE: is no plain file (a pipe, socket or device)" + stops},
        problem_case{"a link to nothing", {{"ENG/DISK1/GONE.TXT", entry_kind::dangling_link}}, {},
                     "ENG disk 1: GONE.TXT: is a symbolic link to nothing" + stops},
        problem_case{"a backslash in a name", {{"ENG/DISK1/A\\B.TXT"}}, {},
                     "ENG disk 1: A?B.TXT: holds a backslash or a wildcard, which no DOS path can hold" + stops},
        problem_case{"a file larger than any diskette", {{"ENG/DISK1/HUGE.BIN", entry_kind::file, 2931713}}, {},
                     "ENG disk 1: HUGE.BIN: is 2931713 bytes, larger than any diskette (a 2.88 MB one holds "
                     "2931712): split it"},
        // 800000 bytes are 1563 clusters of 512 bytes; the diskette has 2847.
        problem_case{"more bytes than the diskette holds",
                     {{"ENG/DISK1/A.BIN", entry_kind::file, 800000}, {"ENG/DISK1/B.BIN", entry_kind::file, 800000}},
                     {},
                     "ENG disk 1: does not fit by 279 clusters (142848 bytes): move files to another disk"},
        // The label takes the root's first entry.
        problem_case{"more names than the root holds", numbered_files("ENG/DISK1", 224), {},
                     "ENG disk 1: needs 225 root entries, 1 more than the root holds: move files to another disk, "
                     "or give them 8.3 names, which take one entry each"},
        problem_case{"a gap in the numbers", {{"ENG/DISK1/A.TXT"}, {"ENG/DISK3/C.TXT"}}, {},
                     "ENG: no DISK2, so the run stops after disk 1 and never writes {folder}/DISKS/ENG/DISK3"},
        problem_case{"a plain file named as a disk directory", {{"ENG/DISK1"}}, {},
                     "ENG disk 1: {folder}/DISKS/ENG/DISK1 is no folder that can be listed: the run stops at this "
                     "disk"},
        problem_case{"a language named that has no disks", {{"ENG/DISK1/A.TXT"}}, {"fra"},
                     "FRA: no disk directories: no DISK1 or DISK01 in {folder}/DISKS/FRA"},
        problem_case{"no DISKS folder", {}, {},
                     "flopgen --check: no DISKS folder in {folder}, beside the program, so a run has nothing to "
                     "write; link the program into the folder that holds its DISKS folder and start the link there: "
                     "ln -s {folder}/flopgen FOLDER/flopgen && FOLDER/flopgen --check"},
        // Each argument error names the one thing wrong.
        problem_case{"a word that is neither language nor drive", {{"ENG/DISK1/A.TXT"}}, {"c"},
                     "flopgen --check: 'c' is neither a language (ENG, FRA, DEU or ESP) nor a drive (a or b): "
                     "usage: flopgen --check [ENG|FRA|DEU|ESP] [a|b]"},
        problem_case{"a word like no language", {{"ENG/DISK1/A.TXT"}}, {"ENG", "XYZ"},
                     "flopgen --check: 'XYZ' is neither a language (ENG, FRA, DEU or ESP) nor a drive (a or b): "
                     "usage: flopgen --check [ENG|FRA|DEU|ESP] [a|b]"},
        problem_case{"a drive named twice", {{"ENG/DISK1/A.TXT"}}, {"a", "B:"},
                     "flopgen --check: 'B:': a drive was named already (a): usage: flopgen --check "
                     "[ENG|FRA|DEU|ESP] [a|b]"},
        problem_case{"a language named twice", {{"ENG/DISK1/A.TXT"}}, {"ENG", "FRA"},
                     "flopgen --check: 'FRA': a language was named already (ENG): usage: flopgen --check "
                     "[ENG|FRA|DEU|ESP] [a|b]"},
        problem_case{"a language named twice, after the drive", {{"ENG/DISK1/A.TXT"}}, {"fra", "b", "deu"},
                     "flopgen --check: 'deu': a language was named already (FRA): usage: flopgen --check "
                     "[ENG|FRA|DEU|ESP] [a|b]"},
        // Dated as a FAT diskette holds no file: the copy stores the nearest end.
        problem_case{"a file dated before 1980", {{"ENG/DISK1/OLD.TXT", entry_kind::file, 1, 162993600}}, {},
                     "ENG disk 1: OLD.TXT: is dated 1975-03-02 12:00:00, before FAT's 1980: it is stored as "
                     "1980-01-01 00:00:00"},
        problem_case{"a file dated after 2107", {{"ENG/DISK1/NEW.TXT", entry_kind::file, 1, 7258118400}}, {},
                     "ENG disk 1: NEW.TXT: is dated 2200-01-01 00:00:00, after FAT's 2107: it is stored as "
                     "2107-12-31 23:59:58"}),
    name_of_case<problem_case>);

// Root reads and writes every file: the check runs without that power, as
// an operator does.
run_result check_unprivileged(const installed_program& p, const std::vector<std::string>& words,
                              const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  // Unlike check above, this passes on just the caller's environment: no drive, PATH or time zone
  // is set here, so a test that needs one has to name it.
  run_options options;
  options.arguments = {"--check"};
  options.arguments.insert(options.arguments.end(), words.begin(), words.end());
  options.working_directory = p.folder.path;
  options.environment = environment;
  std::string program = p.program;
  if (::geteuid() == 0) {
    // The command line becomes setpriv, its option, the program, --check and the words. The
    // program's path must go into the arguments before the next line overwrites the variable. With
    // the two capabilities out of the bounding set, a program started by root does not gain them,
    // so file permissions bind it.
    options.arguments.insert(options.arguments.begin(), {"--bounding-set=-dac_override,-dac_read_search", program});
    program = "/usr/bin/setpriv";
  }
  return run_program(program, options);
}

// Mode 0 bars even the owner from opening the file, while its size can still be had from the
// folder without opening it. That is why the totals count it: two files of one byte take a cluster
// each, and two names plus the label take three root entries.
TEST(layout_check, UnreadableFileIsAProblemWithTheHostsReason) {
  installed_program p;
  p.add({{"ENG/DISK1/SECRET.TXT", "s"}, {"ENG/DISK1/Z.TXT", "z"}});
  ::chmod((p.folder / "DISKS/ENG/DISK1/SECRET.TXT").c_str(), 0);
  run_result r = check_unprivileged(p, {});
  EXPECT_TRUE(has_line(r.out, "ENG disk 1: SECRET.TXT: cannot be read (Permission denied)" + stops)) << r.out;
  // Its bytes are the layout's all the same.
  EXPECT_TRUE(has_line(r.out, "ENG disk 1: 2 files, 2 bytes: 2 of 2847 clusters, 3 of 224 root entries: fits")) << r.out;
  EXPECT_EQ(r.status, 1);
}

// A folder drive keeps the host's date, whatever the year.
TEST(layout_check, OldDateIsNoProblemOnAFolderDrive) {
  // The same file is checked twice. With the word "a" the drive is the folder that check sets by
  // default, and the old date passes; with no drive named the disks are held against a blank
  // diskette, where the date is a problem and the status becomes 1.
  installed_program p;
  make_entry(p, {"ENG/DISK1/OLD.TXT", entry_kind::file, 1, 162993600});
  run_result on_folder = check(p, {"a"});
  EXPECT_EQ(on_folder.status, 0) << on_folder.out;
  EXPECT_EQ(on_folder.out.find(" is dated "), std::string::npos) << on_folder.out;
  run_result on_diskette = check(p, {});
  EXPECT_EQ(on_diskette.status, 1) << on_diskette.out;
}

TEST(layout_check, ExampleLayoutFitsWithNoProblem) {
  installed_program p;
  fs::copy(FLOPGEN_SOURCE_DIR "/examples/DISKS", p.folder / "DISKS", fs::copy_options::recursive);
  run_result r = check(p, {});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "flopgen --check: the disks beside the program in " + p.folder.path +
                ", each on a blank 1.44 MB diskette: 2847 clusters of 512 bytes, 224 root entries, one of them for "
                "the label");
  // The disks are counted from the copied folders, not written down here, so the example can gain
  // a disk without a change to the expected total.
  std::size_t disks = 0;
  for (const char* language : {"ENG", "FRA", "DEU", "ESP"}) {
    for (const std::string& disk : folder_names(p.folder / (std::string("DISKS/") + language))) {
      ++disks;
      // Dropping the first four letters leaves the number: "DISK3" gives "ENG disk 3: ". A name
      // shorter than four letters would make substr throw, so the language folders may hold
      // nothing but disk directories.
      std::string prefix = std::string(language) + " disk " + disk.substr(4) + ": ";
      bool found = false;
      // A disk can have several lines with its prefix, such as one for a problem, so all lines are
      // searched for one that has the prefix at its start and also says ": fits".
      for (const std::string& line : lines) found = found || (line.rfind(prefix, 0) == 0 && line.find(": fits") != std::string::npos);
      EXPECT_TRUE(found) << prefix << " in\n" << r.out;
    }
  }
  // The same count stands in both places: all the disks found must also be disks without a
  // problem.
  EXPECT_EQ(lines.back(), "flopgen --check: " + std::to_string(disks) + " disks, " + std::to_string(disks) +
                              " fit with no problem; 0 problems");
  // One language alone, in any case.
  run_result english = check(p, {"eNg"});
  EXPECT_EQ(english.status, 0);
  EXPECT_EQ(english.out.find("FRA disk"), std::string::npos) << english.out;
  EXPECT_NE(english.out.find("ENG disk 3: "), std::string::npos) << english.out;
}

// ---- held against a run ----

struct disk_line {
  // The order of the fields is the order of the braces in disk_lines; swapping two of the numbers
  // here would still compile and would compare the wrong ones.
  unsigned files, clusters, entries;
  bool fits;
};

// The check's line for each disk of the language, by number.
std::map<unsigned, disk_line> disk_lines(const std::string& out) {
  // Keyed by disk number, so a walk over the map goes in the order in which a run writes the
  // disks, whatever the order of the layout's entries.
  std::map<unsigned, disk_line> found;
  // The five groups are the number, files, clusters, root entries and verdict. "files?" takes in
  // "1 file", while "bytes" has no singular: the check writes "1 bytes".
  const std::regex line(
      R"(ENG disk (\d+): (\d+) files?, \d+ bytes: (\d+) of \d+ clusters, (\d+) of \d+ root entries: (fits|does not fit))");
  for (const std::string& text : lines_of(out)) {
    std::smatch m;
    // regex_match has to cover the whole line, so problem lines, the medium's line and the summary
    // drop out here. "ENG disk 1: does not fit by 279 clusters" is one of those: it has no file
    // count after the number.
    if (!std::regex_match(text, m, line)) continue;
    found[static_cast<unsigned>(std::stoul(m[1]))] = {static_cast<unsigned>(std::stoul(m[2])),
                                                     static_cast<unsigned>(std::stoul(m[3])),
                                                     static_cast<unsigned>(std::stoul(m[4])), m[5] == "fits"};
  }
  return found;
}

// Root slots a written image takes: up to its end mark, the slots a long
// name skipped to stay in one sector too.
unsigned root_slots_taken(const std::string& image) {
  // Reads the raw root, as the count wanted is of slots and not of files: the label, the pieces of
  // long names and slots marked deleted all count. An image too short for a boot sector counts as
  // 0.
  std::string bytes = read_file(image);
  if (bytes.size() < 512) return 0;
  // The boot sector's numbers are stored low byte first. The casts keep bytes from 0x80 up from
  // turning negative before the two are joined.
  auto field = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8; };
  // The root follows the reserved sectors and all copies of the FAT. On a 1.44 MB diskette that is
  // 1 + 2 * 9 = 19 sectors, so byte 9728. The factor 512 holds for images with sectors of that
  // size, which the 1.44 MB diskettes checked here have.
  std::size_t root = static_cast<std::size_t>(field(0x0E) + static_cast<unsigned char>(bytes[0x10]) * field(0x16)) * 512;
  unsigned used = 0;
  for (unsigned slot = 0; slot < static_cast<unsigned>(field(0x11)) && root + slot * 32 < bytes.size(); ++slot) {
    unsigned char first = static_cast<unsigned char>(bytes[root + slot * 32]);
    // A first byte of 0 says that this slot and those after it were not used yet, so the count
    // ends here. A full root has no such mark, and then the loop's limit from the boot sector ends
    // it.
    if (first == 0x00) break;
    ++used;
  }
  return used;
}

// Adds up the chains the volume reader followed from each entry. An empty file has no cluster and
// adds nothing, which is what the check must say of it too.
unsigned clusters_used(const volume_facts& facts) {
  unsigned used = 0;
  for (const entry_fact& e : facts.entries) used += static_cast<unsigned>(e.clusters.size());
  return used;
}

struct judged_case {
  const char* what;
  std::vector<layout_entry> layout;
};

void PrintTo(const judged_case& c, std::ostream* out) { *out << c.what; }

// Names the files S0.BIN, S1.BIN and so on. Each takes a single root entry, so the cases built
// from it press on the clusters and stay far from the root's limit.
std::vector<layout_entry> sized(const std::string& disk, const std::vector<std::size_t>& sizes) {
  std::vector<layout_entry> files;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    files.push_back({disk + "/S" + std::to_string(i) + ".BIN", entry_kind::file, sizes[i]});
  }
  return files;
}

class held_against_a_run : public ::testing::TestWithParam<judged_case> {};

// What the check says each disk needs is what the run's images then hold,
// and a disk it says does not fit is one the run cannot finish.
TEST_P(held_against_a_run, NeedsAreWhatTheWrittenImagesHold) {
  const judged_case& c = GetParam();
  installed_program p;
  for (const layout_entry& e : c.layout) make_entry(p, e);
  std::string images = p.folder / "images";
  make_folders(images);
  // The %d stands for the disk's number, so each disk gets an image of its own and all of them can
  // be read after the run. With a single image a later disk would take the place of an earlier
  // one.
  std::string changer = images + "/DISK%d.IMG";
  run_result checked = check(p, {"ENG", "a"}, {{"FLOPGEN_DRIVE_A", changer}});
  std::map<unsigned, disk_line> needs = disk_lines(checked.out);
  // Must stop the test when nothing was parsed: the loop below would have no disks to look at, and
  // the images would go unjudged.
  ASSERT_FALSE(needs.empty()) << checked.out;
  // Has to come before the run, which fills the same folder.
  EXPECT_EQ(folder_names(images), std::vector<std::string>{}) << "the check made an image";

  run_options options;
  options.arguments = {"a"};
  // "e" chooses English and one "y" follows for each disk. When the run ends early at a disk that
  // does not fit, the remaining keys are simply left over.
  options.keys = "e" + std::string(needs.size(), 'y');
  // The PATH leads to the folder of the built label program, so the written diskettes get a real
  // label. Its root entry is part of what the check counted, and the slot comparison below depends
  // on it.
  options.environment = {{"FLOPGEN_DRIVE_A", changer},
                         {"PATH", fs::path(FLOPGEN_LABEL_BINARY).parent_path().string()}};
  run_result run = run_program(p.program, options);
  bool all_fit = true;
  for (const auto& [number, need] : needs) {
    SCOPED_TRACE("disk " + std::to_string(number));
    all_fit = all_fit && need.fits;
    std::string image = images + "/DISK" + std::to_string(number) + ".IMG";
    if (!need.fits) {
      // The program's own message table supplies the text, filled in with the disk's number, so a
      // change of wording there needs none here.
      EXPECT_NE(run.err.find(message(flopgen::eng_msgs, 22, number)), std::string::npos) << run.err;
      // The run ends at the first disk that does not fit, so the disks after it have no finished
      // image to compare.
      break;
    }
    volume_facts facts = check_volume_file(image);
    ASSERT_TRUE(facts.volume) << facts.not_volume_why;
    EXPECT_EQ(clusters_used(facts), need.clusters) << describe(facts);
    // The check's entries include the label, so they are held against raw slots. The next line
    // compares files with the reader's entries, which leave the label out.
    EXPECT_EQ(root_slots_taken(image), need.entries);
    EXPECT_EQ(facts.entries.size(), need.files);
  }
  EXPECT_EQ(run.status, all_fit ? 0 : 1) << checked.out << run.out << run.err;
}

// Names of three slots each: five fill a sector but one slot.
std::vector<layout_entry> three_slot_names(const std::string& disk, int count) {
  // Starting at 101 keeps the numbers at three digits and each name at 22 characters: two
  // long-name pieces of up to 13 and the 8.3 entry make three slots. With the label, 74 names come
  // to 74 * 3 + 1 = 223 slots of 224, and 75 come to 226.
  std::vector<layout_entry> files;
  for (int i = 1; i <= count; ++i) files.push_back({disk + "/long file name " + std::to_string(100 + i) + ".txt"});
  return files;
}

std::vector<layout_entry> long_names() {
  return {{"ENG/DISK1/readme.txt"},                                   // 8.3 in one case: one entry
          {"ENG/DISK1/ReadMe2.Txt"},                                  // differs from 8.3 by case: a long name
          {"ENG/DISK1/exactly13char"},                                // 13 units: one piece
          {"ENG/DISK1/fourteen chars"},                               // 14 units: two pieces
          {"ENG/DISK1/longfilename1.txt"},                            // aliases with ~1, ~2
          {"ENG/DISK1/longfilename2.txt"},
          {"ENG/DISK1/a name of forty characters, or nearly.txt"},   // four pieces
          {"ENG/DISK1/Caf\xc3\xa9.txt"},                              // outside ASCII, mixed case: a long name
          {"ENG/DISK1/caf\xc3\xa9s.txt"},                             // outside ASCII, one case: 8.3 with case flags
          {"ENG/DISK1/EMPTY.DAT", entry_kind::file, 0}};
}

// The full disk is 2846 + 1 = 2847 clusters; one more byte makes the second file 513 bytes, two
// clusters, and the need 2848. The sizes at cluster edges come to 0+1+1+1+2+2+3+32+33 = 75. The
// cases that overflow do so on disk 2, behind a disk 1 that fits, so the run has to finish one
// image before it fails.
INSTANTIATE_TEST_SUITE_P(
    table, held_against_a_run,
    ::testing::Values(
        judged_case{"long names, aliases and an empty file", long_names()},
        judged_case{"sizes at cluster edges", sized("ENG/DISK1", {0, 1, 511, 512, 513, 1024, 1025, 16384, 16385})},
        judged_case{"exactly full", sized("ENG/DISK1", {2846 * 512, 512})},
        judged_case{"one byte too many", with(sized("ENG/DISK2", {2846 * 512, 513}), {{"ENG/DISK1/A.TXT"}})},
        judged_case{"every root entry used", numbered_files("ENG/DISK1", 223)},
        judged_case{"one root entry too many", with(numbered_files("ENG/DISK2", 224), {{"ENG/DISK1/A.TXT"}})},
        judged_case{"three-slot long names packed, the root full", three_slot_names("ENG/DISK1", 74)},
        judged_case{"three-slot long names packed, one too many",
                    with(three_slot_names("ENG/DISK2", 75), {{"ENG/DISK1/A.TXT"}})},
        judged_case{"the example's English disks",
                    {{"ENG/DISK1/README.TXT", entry_kind::file, 1200}, {"ENG/DISK1/MANUAL.TXT", entry_kind::file, 30000},
                     {"ENG/DISK1/EMPTY.DAT", entry_kind::file, 0}, {"ENG/DISK2/PART2.DAT", entry_kind::file, 4000},
                     {"ENG/DISK3/PART3.DAT", entry_kind::file, 4500}}}),
    name_of_case<judged_case>);

// A clash the check names is the file at which the run stops.
TEST(layout_check, RunStopsAtTheFileTheCheckNamed) {
  // B.TXT and b.txt differ by case alone, which a FAT directory does not tell apart. C.TXT is
  // there to show the copy's order: it must be on the diskette although the clash is with a name
  // that comes before it in the alphabet.
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "a"}, {"ENG/DISK1/B.TXT", "b"}, {"ENG/DISK1/b.txt", "c"}, {"ENG/DISK1/C.TXT", "d"}});
  run_result checked = check(p, {});
  EXPECT_TRUE(has_line(checked.out, "ENG disk 1: b.txt: comes to the same name on the diskette as B.TXT, copied "
                                    "before it" + stops))
      << checked.out;
  run_options options;
  options.arguments = {"a"};
  options.keys = "ey";
  std::string image = p.folder / "DISK.IMG";
  options.environment = {{"FLOPGEN_DRIVE_A", image}, {"PATH", p.commands}};
  run_result run = run_program(p.program, options);
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> written;
  for (const mtools_file& file : mtools_files(image).value) written.push_back(file.path);
  // Names in byte order: upper-case C.TXT before b.txt.
  EXPECT_EQ(written, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  // The output must end with this text: nothing may follow the file's name on standard output,
  // neither a line end nor word of a further file.
  EXPECT_EQ(run.out.substr(run.out.size() - std::string("Copying file b.txt").size()), "Copying file b.txt");
}

// ---- the drive's medium ----

struct medium_case {
  const char* what;
  std::string prepare;  // a shell line run in the images folder; "" for nothing
  // Joined to the images folder when the test runs, since that folder's path is not known while
  // the table is built.
  const char* setting;  // FLOPGEN_DRIVE_A below the images folder; "" for the folder itself
  std::string told;     // the line about the medium, "{images}" for the folder
  unsigned clusters, cluster_bytes, entries;  // the room the disk line names
  int status;
};

void PrintTo(const medium_case& c, std::ostream* out) { *out << c.what; }

class checked_medium : public ::testing::TestWithParam<medium_case> {};

// The room comes from the medium as the run would find it, read only.
TEST_P(checked_medium, DecidesTheRoomTheDiskIsCheckedAgainst) {
  const medium_case& c = GetParam();
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "a"}});
  std::string images = p.folder / "images";
  make_folders(images);
  // The shell starts inside the images folder, so the commands in the table can use bare file
  // names. A command that fails stops the test here, before the check could judge a medium that
  // was never made.
  if (!c.prepare.empty()) {
    tool_options in_images;
    in_images.working_directory = images;
    tool_run made = run_tool({"sh", "-c", c.prepare}, in_images);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // An empty setting gives the folder's path without a slash at its end, just as the expected line
  // shows it.
  std::string setting = images + (c.setting[0] != '\0' ? "/" + std::string(c.setting) : "");
  run_result r = check(p, {"a", "eng"}, {{"FLOPGEN_DRIVE_A", setting}});
  std::string told = c.told;
  for (std::size_t at; (at = told.find("{images}")) != std::string::npos;) told.replace(at, 8, images);
  EXPECT_TRUE(has_line(r.out, told)) << told << "\nin\n" << r.out;
  // The layout is one file of one byte: one cluster, and two root entries with the label's. This
  // line is expected for unusable media as well, where the disk is still measured against a 1.44
  // MB diskette and the status alone is 1.
  std::string room = " of " + std::to_string(c.clusters) + " clusters, 2 of " + std::to_string(c.entries) +
                     " root entries: fits";
  EXPECT_NE(r.out.find("ENG disk 1: 1 file, 1 bytes: 1" + room), std::string::npos) << r.out;
  EXPECT_EQ(r.status, c.status) << r.out;
  // A folder is no image, and a setting with %d is a pattern and not a file's name, so neither can
  // be handed to the volume reader.
  if (c.setting[0] != '\0' && std::string(c.setting).find('%') == std::string::npos) {
    volume_facts facts = check_volume_file(setting);
    // Missing, empty and zeroed images and plain text hold no volume to compare with. Where there
    // is one, the independent reader has to find the same room, so the table's numbers are not
    // merely the check's own word.
    if (facts.volume) {
      EXPECT_EQ(facts.cluster_count, c.clusters);
      EXPECT_EQ(facts.cluster_bytes, c.cluster_bytes);
    }
  }
}

// A 720 KB image has 1440 sectors; 1 boot sector, 2 * 3 FAT sectors and 7 for 112 root entries
// leave 1426, or 713 clusters of two sectors. At 1.44 MB, 2880 - 1 - 18 - 14 leaves 2847 clusters
// of one sector. The changer's pattern D%d.IMG comes to D1.IMG for disk 1, the first medium.
INSTANTIATE_TEST_SUITE_P(
    table, checked_medium,
    ::testing::Values(
        medium_case{"a 720 KB image", "mkfs.fat -C -f 2 -F 12 D.IMG 720 >/dev/null", "D.IMG",
                    "drive A: ({images}/D.IMG) a FAT12 volume of 720 KB: 713 clusters of 1024 bytes, 112 root entries",
                    713, 1024, 112, 0},
        medium_case{"a missing image", "", "NEW.IMG",
                    "drive A: ({images}/NEW.IMG) not there yet, so the run makes it a blank 1.44 MB diskette: 2847 "
                    "clusters of 512 bytes, 224 root entries",
                    2847, 512, 224, 0},
        medium_case{"an empty file", ": > E.IMG", "E.IMG",
                    "drive A: ({images}/E.IMG) empty, so the run formats it as a blank 1.44 MB diskette: 2847 "
                    "clusters of 512 bytes, 224 root entries",
                    2847, 512, 224, 0},
        medium_case{"an image of zeros", "head -c 1474560 /dev/zero > Z.IMG", "Z.IMG",
                    "drive A: ({images}/Z.IMG) holds nothing, so the run formats it at its size; checked as a 1.44 "
                    "MB diskette: 2847 clusters of 512 bytes, 224 root entries",
                    2847, 512, 224, 0},
        medium_case{"a folder", "", "",
                    "drive A: ({images}) a folder; checked as a 1.44 MB diskette: 2847 clusters of 512 bytes, 224 "
                    "root entries",
                    2847, 512, 224, 0},
        medium_case{"a file with no volume", "printf 'no volume here' > T.IMG", "T.IMG",
                    "ENG disk 1: drive A: ({images}/T.IMG) cannot be used: it holds no FAT12 or FAT16 volume", 2847,
                    512, 224, 1},
        medium_case{"an image in a folder that is not there", "", "none/D.IMG",
                    "ENG disk 1: drive A: ({images}/none/D.IMG) cannot be used: its folder does not exist", 2847, 512,
                    224, 1},
        medium_case{"a changer's first medium", "mkfs.fat -C -f 2 -F 12 -r 224 D1.IMG 1440 >/dev/null", "D%d.IMG",
                    "drive A: ({images}/D1.IMG) a FAT12 volume of 1440 KB: 2847 clusters of 512 bytes, 224 root "
                    "entries",
                    2847, 512, 224, 0}),
    name_of_case<medium_case>);

// An image the run cannot write is a write-protected diskette: every disk
// on it would fail.
TEST(layout_check, ImageThatCannotBeWrittenIsAProblem) {
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "a"}});
  std::string image = p.folder / "DISK.IMG";
  // The image is a sound volume, so the sole thing wrong with it is the mode set next.
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ::chmod(image.c_str(), 0444);
  // Root could open the image for writing despite mode 0444 and the problem would not show, hence
  // the run without that power.
  run_result r = check_unprivileged(p, {"a"}, {{"FLOPGEN_DRIVE_A", image}});
  EXPECT_TRUE(has_line(r.out, "ENG disk 1: drive A: (" + image +
                                  ") is write-protected, so the run cannot write it: it cannot be opened for writing "
                                  "(Permission denied)"))
      << r.out;
  EXPECT_EQ(r.status, 1);
}

// ---- writing nothing ----

struct entry_state {
  std::string bytes;  // a folder's: empty
  // In nanoseconds, so that a rewrite with the same bytes within one second still shows. The
  // access time is not kept, as reading the files for this very comparison may move it.
  long long mtime_ns;
  // The whole st_mode, type bits included: a pipe replaced by an empty file would differ here.
  unsigned mode;
};

// Every entry below root, links as links, with its bytes, time and mode.
std::map<std::string, entry_state> tree_state(const std::string& root) {
  std::map<std::string, entry_state> state;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // lstat describes a link itself; stat would follow it and fail on one that leads nowhere.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // Opening a pipe that has no writer would block the test for good, and a file without any read
    // permission cannot be read by an ordinary user. Both are held by time and mode alone, with
    // empty bytes.
    bool plain = S_ISREG(st.st_mode) && (st.st_mode & 0444) != 0;
    state[fs::relative(it->path(), root).string()] = {plain ? read_file(it->path()) : "",
                                                      st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                                                      static_cast<unsigned>(st.st_mode)};
  }
  return state;
}

bool same_state(const std::map<std::string, entry_state>& a, const std::map<std::string, entry_state>& b) {
  // With equal sizes, finding each path of one map in the other proves the two sets of paths the
  // same, so a file that was added or removed is caught as well as a changed one.
  if (a.size() != b.size()) return false;
  for (const auto& [path, state] : a) {
    auto other = b.find(path);
    if (other == b.end() || other->second.bytes != state.bytes || other->second.mtime_ns != state.mtime_ns ||
        other->second.mode != state.mode) {
      return false;
    }
  }
  return true;
}

// Neither the layout nor any medium changes, by a byte or a time stamp,
// whatever the media are: images the run would repair, format or make.
TEST(layout_check, WritesNothingAnywhere) {
  installed_program p;
  // a.txt clashes with A.TXT on disk 1, so each setting below has at least this problem and must
  // end with status 1, whatever its medium is like.
  p.add({{"ENG/DISK1/A.TXT", "a"}, {"ENG/DISK1/a.txt", "clash"}, {"ENG/DISK2/B.TXT", "b"}});
  // A check that opened the pipe to read it could wait without end, so it also shows that such an
  // entry is judged without being opened that way.
  make_entry(p, {"ENG/DISK2/PIPE", entry_kind::fifo});
  std::string images = p.folder / "images";
  make_folders(images);
  ASSERT_TRUE(make_formatted_image(images + "/DISK1.IMG", 1440));
  write_file(images + "/DISK2.IMG", std::string(1474560, '\0'));
  write_file(images + "/EMPTY.IMG", "");
  // Older than now, so a write within the same tick would still show.
  tool_run aged = run_tool({"touch", "-d", "2001-02-03 04:05:06", images + "/DISK1.IMG", images + "/DISK2.IMG",
                            images + "/EMPTY.IMG", p.folder / "DISKS/ENG/DISK1/A.TXT"});
  ASSERT_EQ(aged.status, 0) << aged.err;
  // Taken once, after the files were made and aged, and compared after each setting, so a change
  // made under one setting goes on failing under those after it.
  std::map<std::string, entry_state> before = tree_state(p.folder.path);
  // In order: no drive; a changer with a formatted first disk and a zeroed second; an empty image;
  // an image that does not exist and must not come to exist; and a folder.
  const std::vector<std::vector<std::string>> settings = {
      {}, {images + "/DISK%d.IMG"}, {images + "/EMPTY.IMG"}, {images + "/DISK3.IMG"}, {images}};
  for (const std::vector<std::string>& setting : settings) {
    SCOPED_TRACE(setting.empty() ? "no drive" : setting[0]);
    std::vector<std::string> words = {"ENG"};
    std::vector<std::pair<std::string, std::string>> environment;
    if (!setting.empty()) {
      words.push_back("a");
      environment.emplace_back("FLOPGEN_DRIVE_A", setting[0]);
    }
    run_result r = check(p, words, environment);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("a.txt: comes to the same name"), std::string::npos) << r.out;
    // The snapshot covers the whole folder with the layout and the images, so a stray temporary or
    // log file left there fails the test too.
    EXPECT_TRUE(same_state(before, tree_state(p.folder.path))) << "the check changed something";
  }
}

}  // namespace

}  // namespace flopgen_test
