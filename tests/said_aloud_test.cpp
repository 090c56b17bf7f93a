// Nothing changes and nothing ends without a word: a date a FAT diskette
// cannot hold, keys that run out, a language without disk folders. Each
// is one line of the platform's on standard error, the status as before,
// standard output as the program wrote it; and where the program's line is
// open, flopgen's and label's lines start on a line of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/case_names.h"
#include "tests/transcript.h"

namespace flopgen_test {

namespace {

struct dated_file {
  std::string path;  // below DISKS
  long long mtime;   // seconds since 1970, UTC
};

enum class drive_kind { image, folder };

struct said_case {
  const char* what;
  std::vector<dated_file> layout;
  std::string keys;
  drive_kind drive;
  std::string line;  // "{folder}": the program's folder
  int status;
  long times = 1;    // how often the line is said
};

void PrintTo(const said_case& c, std::ostream* out) { *out << c.what; }

constexpr long long a_day_in_2001 = 1000000000;  // 2001-09-09 01:46:40

std::vector<dated_file> disks(const std::string& language, int count) {
  std::vector<dated_file> files;
  for (int i = 1; i <= count; ++i) {
    files.push_back({language + "/DISK" + std::to_string(i) + "/F" + std::to_string(i) + ".TXT", a_day_in_2001});
  }
  return files;
}

run_result run_case(const installed_program& p, const said_case& c, bool one_console) {
  run_options options;
  options.arguments = {"a"};
  options.keys = c.keys;
  options.one_console = one_console;
  std::string drive = c.drive == drive_kind::image ? p.folder / "A.IMG" : p.drive_a;
  options.environment = {{"FLOPGEN_DRIVE_A", drive}, {"PATH", p.commands}, {"TZ", "UTC"}};
  return run_program(p.program, options);
}

bool platform_line_at(const std::string& text, std::size_t at) { return text.compare(at, 9, "flopgen: ") == 0; }

// Whether what one console showed from at is out from j with platform
// lines between: where out's line is open, a platform line comes after a
// line end of its own; where it is closed, with none. A line end before a
// platform line may be either the program's or the platform's: both are tried.
bool shows_program_bytes(const std::string& shown, std::size_t at, const std::string& out, std::size_t j) {
  while (at < shown.size()) {
    bool line_open = j > 0 && out[j - 1] != '\n';
    if (line_open && shown[at] == '\n' && platform_line_at(shown, at + 1)) {
      std::size_t end = shown.find('\n', at + 1);
      if (end != std::string::npos && shows_program_bytes(shown, end + 1, out, j)) return true;
    } else if (platform_line_at(shown, at)) {
      if (line_open) return false;
      std::size_t end = shown.find('\n', at);
      if (end == std::string::npos) return false;
      at = end + 1;
      continue;
    }
    if (j >= out.size() || shown[at] != out[j]) return false;
    ++at;
    ++j;
  }
  return j == out.size();
}

class said_aloud : public ::testing::TestWithParam<said_case> {};

TEST_P(said_aloud, OneLineOnStandardErrorAndTheStatusAsBefore) {
  const said_case& c = GetParam();
  installed_program p;
  for (const dated_file& f : c.layout) {
    std::string path = p.folder / ("DISKS/" + f.path);
    write_file(path, "x");
    timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  std::string line = c.line;
  for (std::size_t at; (at = line.find("{folder}")) != std::string::npos;) line.replace(at, 8, p.folder.path);

  run_result apart = run_case(p, c, false);
  EXPECT_EQ(apart.status, c.status) << apart.err;
  std::vector<std::string> err = lines_of(apart.err);
  EXPECT_EQ(std::count(err.begin(), err.end(), line), c.times) << line << "\nin\n" << apart.err;
  EXPECT_EQ(apart.out.find("flopgen: "), std::string::npos) << apart.out;

  // Both streams on one console: where the program's line is open, a
  // line end comes before the platform's line; without those lines and
  // line ends, what is left is standard output byte for byte.
  std::filesystem::remove(p.folder / "A.IMG");
  run_result together = run_case(p, c, true);
  EXPECT_EQ(together.status, c.status);
  EXPECT_TRUE(shows_program_bytes(together.out, 0, apart.out, 0)) << together.out << "\nagainst\n" << apart.out;
}

INSTANTIATE_TEST_SUITE_P(
    table, said_aloud,
    ::testing::Values(
        said_case{"keys end before the last disk",
                  disks("ENG", 3),
                  "eyy",
                  drive_kind::image,
                  "flopgen: the keys ran out (standard input ended): no key answers \"Do you want to continue? (Y/N):\"",
                  1},
        said_case{"keys end where the French question wants o",
                  disks("FRA", 1),
                  "fyy",
                  drive_kind::image,
                  "flopgen: the keys ran out (standard input ended): no key answers \"Souhaitez-vous continuer ? "
                  "(O/N):\"",
                  1},
        // The menu's later lines go on from its first.
        said_case{"no key at all",
                  disks("ENG", 1),
                  "",
                  drive_kind::image,
                  "flopgen: the keys ran out (standard input ended): no key answers \"Language/Langue/Sprache/Idioma "
                  "- English  - (E)\"",
                  1},
        said_case{"a language without disk folders",
                  disks("ENG", 2),
                  "f",
                  drive_kind::image,
                  "flopgen: no disk directories in {folder}/DISKS/FRA (no DISK1 or DISK01), so there was nothing to "
                  "write",
                  0},
        said_case{"a file dated before 1980",
                  {{"ENG/DISK1/OLD.TXT", 162993600}, {"ENG/DISK1/NEW.TXT", a_day_in_2001}},
                  "ey",
                  drive_kind::image,
                  "flopgen: a:\\OLD.TXT is dated 1975-03-02 12:00:00, before FAT's 1980: it is stored as 1980-01-01 "
                  "00:00:00",
                  0},
        said_case{"a file dated after 2107",
                  {{"ENG/DISK1/FUTURE.TXT", 7258118400}},
                  "ey",
                  drive_kind::image,
                  "flopgen: a:\\FUTURE.TXT is dated 2200-01-01 00:00:00, after FAT's 2107: it is stored as 2107-12-31 "
                  "23:59:58",
                  0},
        // Each diskette's file is a file of its own, said on its own.
        said_case{"the same name dated before 1980 on two disks",
                  {{"ENG/DISK1/OLD.TXT", 162993600}, {"ENG/DISK2/OLD.TXT", 162993600}},
                  "eyy",
                  drive_kind::image,
                  "flopgen: a:\\OLD.TXT is dated 1975-03-02 12:00:00, before FAT's 1980: it is stored as 1980-01-01 "
                  "00:00:00",
                  0,
                  2},
        // A folder keeps the host's date as it is.
        said_case{"a file dated before 1980 on a folder drive",
                  {{"ENG/DISK1/OLD.TXT", 162993600}},
                  "ey",
                  drive_kind::folder,
                  "flopgen: a:\\OLD.TXT is dated 1975-03-02 12:00:00, before FAT's 1980: it is stored as 1980-01-01 "
                  "00:00:00",
                  0,
                  0}),
    name_of_case<said_case>);

}  // namespace

}  // namespace flopgen_test

namespace flopgen_test {

namespace {

// label is a process of its own: it learns from its environment that the
// run's line is open ("Unhiding and deleting ... from a:"), and its line
// starts after a line end; the program's bytes stay as they were.
TEST(said_aloud, LabelsLineAfterTheProgramsOpenLineStartsALineOfItsOwn) {
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "a"}});
  p.add_command("label", std::string("exec '") + FLOPGEN_LABEL_BINARY + "' \"$@\"\n");
  const std::string refusal = "label: drive A: (" + p.drive_a + ") is a folder, which has no volume label\n";
  run_options options;
  options.arguments = {"a"};
  options.keys = "ey";
  options.environment = {{"FLOPGEN_DRIVE_A", p.drive_a}, {"PATH", p.commands}};
  run_result apart = run_program(p.program, options);
  EXPECT_EQ(apart.status, 0) << apart.err;
  // The folder is named before the question; the refusal comes in the run's open line.
  EXPECT_EQ(apart.err, p.empty_drive_notice('A') + "\n" + refusal);
  EXPECT_NE(apart.out.find(message(flopgen::eng_msgs, 7, "a") + label_warning()), std::string::npos) << apart.out;
  options.one_console = true;
  run_result together = run_program(p.program, options);
  EXPECT_NE(together.out.find(message(flopgen::eng_msgs, 7, "a") + "\n" + refusal + label_warning()),
            std::string::npos)
      << together.out;
  // Started where no line is open, it adds nothing.
  run_options alone;
  alone.arguments = {"A:NAME"};
  alone.environment = {{"FLOPGEN_DRIVE_A", p.drive_a}};
  run_result by_itself = run_program(FLOPGEN_LABEL_BINARY, alone);
  EXPECT_EQ(by_itself.status, 1);
  EXPECT_EQ(by_itself.err, refusal);
}

}  // namespace

}  // namespace flopgen_test
