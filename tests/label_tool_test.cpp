// The build's label command run as a program, its results judged by mtools,
// fsck.fat and the root directory's own bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/fat_tools.h"
#include "tests/image_on_drive_a.h"
#include "tests/medium_lock.h"
#include "tests/notice_texts.h"
#include "tests/program_run.h"
#include "tests/volume_check.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

// What drive A: holds before label runs.
enum class medium {
  missing,         // an image path not there yet, in an existing folder
  missing_folder,  // an image path in a folder that does not exist
  blank,           // a blank image from flopgen's own formatter
  mkfs_labelled,   // mkfs.fat -n OLD
  mtools_labelled, // flopgen's blank, labelled OLDER by mlabel
  files_no_label,  // a 720K image with files, a long name and a deleted slot
  folder,          // an existing folder: a directory drive
  unformatted,     // a text file
  write_protected, // a blank that cannot be opened for writing
  held,            // a blank another program holds locked
  no_device,       // a device path under /dev that is not there
  root_full,       // a root of 16 entries, all files, no label
};

struct label_case {
  std::string what;
  medium start;
  std::vector<std::string> arguments;
  std::string label_after;  // when it succeeds; "" for no label
  // The whole of standard error when it refuses, "{drive}" standing for
  // FLOPGEN_DRIVE_A's value; "" when it succeeds.
  std::string error;
};

// Test names and failure reports show the case by its words.
void PrintTo(const label_case& c, std::ostream* os) { *os << c.what; }

std::string padded(const std::string& label) { return label + std::string(11 - label.size(), ' '); }

// The volume-label entries in use in the root directory, found from the
// boot sector's geometry: their 11 name bytes.
std::vector<std::string> root_volume_entries(const std::string& image) {
  std::string bytes = read_file(image);
  std::vector<std::string> labels;
  if (bytes.size() < 512) return labels;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  auto word = [&](std::size_t at) { return static_cast<std::size_t>(byte(at) | byte(at + 1) << 8); };
  std::size_t root = (word(0x0E) + byte(0x10) * word(0x16)) * word(0x0B);
  std::size_t entries = word(0x11);
  for (std::size_t i = 0; i < entries && root + 32 * (i + 1) <= bytes.size(); ++i) {
    std::size_t at = root + 32 * i;
    if (byte(at) == 0x00) break;  // no entry in use from here on
    if (byte(at) == 0xE5 || byte(at + 11) == 0x0F) continue;
    if (byte(at + 11) & 0x08) labels.push_back(bytes.substr(at, 11));
  }
  return labels;
}

struct prepared {
  std::string drive;  // the value of FLOPGEN_DRIVE_A
  bool image_before = false;
  int held_fd = -1;   // the lock another program would hold
  ~prepared() {
    if (held_fd >= 0) ::close(held_fd);
  }
};

// Root passes any permission: label then runs without that power.
std::vector<std::string> as_unprivileged(std::vector<std::string> argv) {
  if (::geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search"});
  return argv;
}

::testing::AssertionResult prepare(medium start, const scratch_folder& scratch, prepared& p) {
  std::string image = scratch / "DISK.IMG";
  p.drive = image;
  p.image_before = true;
  switch (start) {
    case medium::missing:
      p.image_before = false;
      return ::testing::AssertionSuccess();
    case medium::missing_folder:
      p.drive = scratch / "nowhere/DISK.IMG";
      p.image_before = false;
      return ::testing::AssertionSuccess();
    case medium::blank:
      EXPECT_TRUE(blank_made_by_drive_a(image));
      return fs::exists(image) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no blank made";
    case medium::mkfs_labelled:
      return make_formatted_image(image, 1440, {"-n", "OLD"});
    case medium::mtools_labelled:
      EXPECT_TRUE(blank_made_by_drive_a(image));
      return mtools_label(image, "OLDER");
    case medium::files_no_label: {
      if (auto made = make_formatted_image(image, 720); !made) return made;
      for (const char* name : {"GONE.TXT", "KEEP.TXT", "A longer kept name.txt", "HIDDEN.SYS"}) {
        if (auto put = mtools_put(image, name, std::string(700, name[0]), "A", 1000000000); !put) return put;
      }
      if (run_tool({"mdel", "-i", image, "::/GONE.TXT"}).status != 0) return ::testing::AssertionFailure() << "mdel";
      return ::testing::AssertionSuccess();
    }
    case medium::folder:
      p.drive = scratch / "folder";
      p.image_before = false;
      make_folders(p.drive);
      return ::testing::AssertionSuccess();
    case medium::unformatted:
      write_file(image, "Not a diskette.\n");
      return ::testing::AssertionSuccess();
    case medium::write_protected:
      EXPECT_TRUE(blank_made_by_drive_a(image));
      if (::chmod(image.c_str(), 0444) != 0) return ::testing::AssertionFailure() << "chmod";
      return ::testing::AssertionSuccess();
    case medium::held:
      EXPECT_TRUE(blank_made_by_drive_a(image));
      p.held_fd = ::open(image.c_str(), O_RDWR);
      if (p.held_fd < 0 || !lock_as_a_run_does(p.held_fd)) return ::testing::AssertionFailure() << "lock";
      return ::testing::AssertionSuccess();
    case medium::no_device:
      p.drive = "/dev/flopgen-test-no-such-drive";
      p.image_before = false;
      return ::testing::AssertionSuccess();
    case medium::root_full: {
      if (auto made = make_formatted_image(image, 1440, {"-r", "16"}); !made) return made;
      for (int i = 1; i <= 16; ++i) {
        if (auto put = mtools_put(image, "F" + std::to_string(i) + ".TXT", "x", "", 1000000000); !put) return put;
      }
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "unknown medium";
}

std::string label_before(medium start) {
  switch (start) {
    case medium::mkfs_labelled: return "OLD";
    case medium::mtools_labelled: return "OLDER";
    default: return "";
  }
}

bool holds_fat(medium start) {
  return start != medium::folder && start != medium::unformatted && start != medium::missing_folder &&
         start != medium::no_device;
}

std::string with_drive(std::string text, const std::string& drive) {
  const std::string mark = "{drive}";
  for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), drive);
  return text;
}

class label_tool : public ::testing::TestWithParam<label_case> {};

TEST_P(label_tool, LabelsBothPlacesOrRefusesWithOneLineAndChangesNothing) {
  const label_case& c = GetParam();
  scratch_folder scratch;
  prepared p;
  ASSERT_TRUE(prepare(c.start, scratch, p));
  std::string image = scratch / "DISK.IMG";
  std::string bytes_before = p.image_before ? read_file(image) : "";
  auto files_before = c.start == medium::files_no_label ? mtools_files(image).value : std::vector<mtools_file>{};

  std::vector<std::string> argv = {FLOPGEN_LABEL_BINARY};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  if (c.start == medium::write_protected) argv = as_unprivileged(argv);
  tool_options options;
  // A held medium is waited for a moment here, not the operator's seconds.
  options.environment = {{"FLOPGEN_DRIVE_A", p.drive}, {"FLOPGEN_LOCK_WAIT_MS", "300"}};
  tool_run run = run_tool(argv, options);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, "");

  bool succeeds = c.error.empty();
  if (succeeds) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, with_drive(c.error, p.drive));
    if (p.image_before) {
      EXPECT_EQ(read_file(image), bytes_before);
    } else {
      EXPECT_FALSE(fs::exists(image));
    }
    if (c.start == medium::folder) {
      EXPECT_EQ(folder_names(p.drive), std::vector<std::string>{});
    }
  }
  if (!holds_fat(c.start) || !fs::exists(image)) return;

  EXPECT_TRUE(expect_image_sound(image));
  std::string expected = succeeds ? c.label_after : label_before(c.start);
  auto label = mlabel_of(image);
  ASSERT_TRUE(label.ok()) << label.messages;
  EXPECT_EQ(label.value, expected);
  auto volumes = root_volume_entries(image);
  if (expected.empty()) {
    EXPECT_TRUE(volumes.empty());
  } else {
    EXPECT_EQ(volumes, std::vector<std::string>{padded(expected)});
    auto info = minfo_of(image);
    ASSERT_TRUE(info.ok()) << info.messages;
    EXPECT_EQ(info.value["disk label"], padded(expected));
  }
  if (succeeds && c.start == medium::missing) {
    EXPECT_EQ(fs::file_size(image), 1474560u);
  }
  if (c.start == medium::files_no_label) {
    auto files_after = mtools_files(image);
    ASSERT_TRUE(files_after.ok()) << files_after.messages;
    ASSERT_EQ(files_after.value.size(), files_before.size());
    volume_contents held = volume_files(image);
    ASSERT_TRUE(held.facts.volume) << held.facts.not_volume_why;
    for (std::size_t i = 0; i < files_before.size(); ++i) {
      EXPECT_EQ(files_after.value[i].path, files_before[i].path);
      EXPECT_EQ(files_after.value[i].mtime, files_before[i].mtime);
      const volume_file* kept = held.find("\\" + files_after.value[i].path);
      EXPECT_NE(kept, nullptr) << files_after.value[i].path;
      EXPECT_EQ(kept != nullptr ? kept->bytes : "<not on the diskette>", std::string(700, files_before[i].path[0]));
    }
  }
}

const std::string usage = "label: usage: label X:NAME (label --help tells more)\n";
const std::string twelve = "label: the name is 12 characters long; a label holds at most 11\n";
const std::string no_name = "label: no name given after A: (label X:NAME)\n";

std::vector<label_case> name_cases() {
  std::vector<label_case> cases = {
      {"created blank and labelled", medium::missing, {"A:ZU_OR"}, "ZU_OR", ""},
      {"lower case drive and name", medium::blank, {"a:disk one"}, "DISK ONE", ""},
      {"eleven characters", medium::blank, {"A:ABCDEFGHIJK"}, "ABCDEFGHIJK", ""},
      {"blanks after eleven are padding", medium::blank, {"A:ABCDEFGHIJK   "}, "ABCDEFGHIJK", ""},
      {"words joined as a command line", medium::blank, {"A:DISK", "TWO"}, "DISK TWO", ""},
      {"name as a word after the drive", medium::blank, {"a:", "disk"}, "DISK", ""},
      {"twelve characters", medium::blank, {"A:ABCDEFGHIJKL"}, "", twelve},
      {"twelve characters on a missing image", medium::missing, {"A:ABCDEFGHIJKL"}, "", twelve},
      {"twelve accented letters count as twelve", medium::blank, {"A:\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}, "", twelve},
      {"no name", medium::blank, {"A:"}, "", no_name},
      {"no name on a missing image", medium::missing, {"a:"}, "", no_name},
      {"only blanks", medium::blank, {"A:   "}, "", no_name},
      {"replacing a mkfs label", medium::mkfs_labelled, {"A:NEWNAME"}, "NEWNAME", ""},
      {"replacing an mlabel label", medium::mtools_labelled, {"A:ZU_OR"}, "ZU_OR", ""},
      {"refused name keeps the old label", medium::mkfs_labelled, {"A:BAD.NAME"}, "",
       "label: a label cannot hold the character '.'\n"},
      {"files around a new label", medium::files_no_label, {"A:WITH FILES"}, "WITH FILES", ""},
      {"directory drive", medium::folder, {"A:ZU_OR"}, "",
       "label: drive A: ({drive}) is a folder, which has no volume label\n"},
      {"unformatted image", medium::unformatted, {"A:ZU_OR"}, "",
       label_notice("{drive}", no_fat_volume_why)},
      {"image in a missing folder", medium::missing_folder, {"A:ZU_OR"}, "",
       label_notice("{drive}", folder_missing_why)},
      {"missing device", medium::no_device, {"A:ZU_OR"}, "",
       label_notice("{drive}", no_such_device_why)},
      {"write-protected image", medium::write_protected, {"A:ZU_OR"}, "",
       label_notice("{drive}", opens_read_only_why)},
      {"image held by another program", medium::held, {"A:ZU_OR"}, "",
       "label: drive A: ({drive}) is in use by another program\n"},
      {"root directory full", medium::root_full, {"A:ZU_OR"}, "",
       "label: drive A: the root directory is full: no entry is free for the label\n"},
      {"unmapped drive letter", medium::blank, {"Q:NAME"}, "",
       "label: drive Q: names no drive: FLOPGEN_DRIVE_Q is not set\n"},
      {"no argument", medium::blank, {}, "", usage},
      {"no drive letter", medium::blank, {"1:NAME"}, "", usage},
      {"no colon", medium::blank, {"ANAME"}, "", usage},
      {"a character code page 437 lacks", medium::blank, {"A:5\u20ac"}, "",
       "label: a label cannot hold the character '\u20ac': code page 437 has no such character\n"},
      {"cut-off UTF-8", medium::blank, {"A:AB\xc3"}, "", "label: the name is not UTF-8 text\n"},
      {"overlong UTF-8 slash", medium::blank, {"A:AB\xc0\xaf"}, "", "label: the name is not UTF-8 text\n"},
      {"DEL", medium::blank, {"A:AB\x7f"}, "", "label: a label cannot hold the control character U+007F\n"},
      {"C1 control", medium::blank, {"A:AB\xc2\x85"}, "", "label: a label cannot hold the control character U+0085\n"},
  };
  // Every character DOS refuses in a label, and control bytes.
  const std::string refused = "*?[]:<|>+=;,/\\.\"\x01\t\x1f";
  for (char ch : refused) {
    char code[8];
    std::snprintf(code, sizeof code, "%02X", static_cast<unsigned char>(ch));
    std::string error = static_cast<unsigned char>(ch) < 0x20
                            ? std::string("label: a label cannot hold the control character U+00") + code + "\n"
                            : std::string("label: a label cannot hold the character '") + ch + "'\n";
    cases.push_back({std::string("refuses character ") + code, medium::blank, {std::string("A:AB") + ch + "CD"}, "", error});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(table, label_tool, ::testing::ValuesIn(name_cases()),
                         [](const ::testing::TestParamInfo<label_case>& test) {
                           std::string name = test.param.what;
                           for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });


// What NAME becomes: the 11 bytes of the root's label entry, and the text
// mtools shows for them when told the volume's code page.
struct upper_case {
  std::string name;   // as typed, UTF-8
  std::string shown;  // mlabel's reading, blanks at the end dropped
  std::string bytes;  // the entry's 11 bytes
};

std::string shown_label(const std::string& image, const scratch_folder& scratch) {
  std::string config = scratch / "mtoolsrc";
  write_file(config, "DEFAULT_CODEPAGE=437\n");
  tool_run run = run_tool({"env", "MTOOLSRC=" + config, "LC_ALL=C.UTF-8", "mlabel", "-s", "-i", image, "::"});
  const std::string has = " Volume label is ";
  if (run.status != 0 || run.out.rfind(has, 0) != 0) return "(mlabel: " + run.out + run.err + ")";
  std::string text = run.out.substr(has.size());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

// fsck.fat 4.2 takes label bytes as signed: from 0x80 up they count as
// control characters, in labels mlabel writes as well, and so does the 0x05
// that stands for a first 0xE5. Only that finding passes, and only then.
::testing::AssertionResult sound_but_for_label_bytes(const std::string& image, const std::string& label) {
  bool below_space = false;
  for (char ch : label) below_space = below_space || static_cast<signed char>(ch) < 0x20;
  if (!below_space) return expect_image_sound(image);
  fsck_report report = fsck_findings(image);
  const std::vector<std::string> label_finding = {"  Auto-removing label.", "Leaving filesystem unchanged."};
  bool only_label = report.status == 1 && report.has_summary && report.findings.size() == 3 &&
                    report.findings[0].rfind("Volume label '", 0) == 0 &&
                    report.findings[0].find("' stored in root directory is not valid.") != std::string::npos &&
                    std::vector<std::string>(report.findings.begin() + 1, report.findings.end()) == label_finding;
  if (only_label) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "fsck.fat -n " << image << " exited " << report.status << ":\n"
                                       << report.output;
}

TEST(label_tool_names, UpperCasedAsDosCodePage437) {
  const upper_case cases[] = {
      // Letters whose capital code page 437 holds take it.
      {"\u00e7\u00fc\u00e9\u00e4\u00e5\u00e6\u00f6\u00f1", "\u00c7\u00dc\u00c9\u00c4\u00c5\u00c6\u00d6\u00d1",
       padded("\x80\x9a\x90\x8e\x8f\x92\x99\xa5")},
      // The other accented letters take their plain capital.
      {"\u00e2\u00e0\u00e1\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00ed", "AAAEEEIIII", padded("AAAEEEIIII")},
      {"\u00f4\u00f2\u00f3\u00fb\u00f9\u00fa\u00ff", "OOOUUUY", padded("OOOUUUY")},
      // Capitals that code page 437 lacks come to the same as their small letters.
      {"\u00c0\u00c2\u00c8\u00ca\u00cf\u00d4\u00db\u0178", "AAEEIOUY", padded("AAEEIOUY")},
      // Capitals it holds stay, and so does everything that is no letter.
      {"\u00c7\u00c9\u00d1 1_-~!#@", "\u00c7\u00c9\u00d1 1_-~!#@", padded("\x80\x90\xa5 1_-~!#@")},
      {"Stra\u00dfe \u00b5", "STRA\u00dfE \u00b5", padded("STRA\xe1" "E \xe6")},
      // The signs of 0xE0-0xEF are no alphabet: DOS leaves them, and
      // sigma first is kept as 0x05, as 0xE5 would mark the entry free.
      {"\u03c3\u03b1\u03c0\u03c6\u03c4", "\u03c3\u03b1\u03c0\u03c6\u03c4", padded("\x05\xe0\xe3\xed\xe7")},
      {"a\u03c3", "A\u03c3", padded("A\xe5")},
      {"\u00a2\u00a3\u00a5\u00bd\u2591\u2550", "\u00a2\u00a3\u00a5\u00bd\u2591\u2550", padded("\x9b\x9c\x9d\xab\xb0\xcd")},
  };
  for (const upper_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_folder scratch;
    std::string image = scratch / "DISK.IMG";
    EXPECT_TRUE(blank_made_by_drive_a(image));
    tool_options options;
    options.environment = {{"FLOPGEN_DRIVE_A", image}};
    tool_run run = run_tool({FLOPGEN_LABEL_BINARY, "a:" + c.name}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(root_volume_entries(image), std::vector<std::string>{c.bytes});
    EXPECT_EQ(shown_label(image, scratch), c.shown);
    EXPECT_EQ(read_file(image).substr(0x2B, 11), c.bytes) << "boot sector";
    EXPECT_TRUE(sound_but_for_label_bytes(image, c.bytes));
  }
}

TEST(label_tool_options, HelpAndVersionPrintOnStandardOutputAndTouchNoDrive) {
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  tool_options options;
  options.environment = {{"FLOPGEN_DRIVE_A", image}};

  tool_run help = run_tool({FLOPGEN_LABEL_BINARY, "--help"}, options);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: label X:NAME\n", 0), 0u) << help.out;
  for (const char* told : {"--help", "--version", "11 characters", "FLOPGEN_DRIVE_X", "code page 437"}) {
    EXPECT_NE(help.out.find(told), std::string::npos) << told << " missing from:\n" << help.out;
  }

  tool_run version = run_tool({FLOPGEN_LABEL_BINARY, "--version"}, options);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "label (flopgen) " FLOPGEN_VERSION "\n");

  // Only alone are they options; otherwise they are no X:NAME.
  tool_run mixed = run_tool({FLOPGEN_LABEL_BINARY, "--help", "a:NAME"}, options);
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.err, usage);
  EXPECT_FALSE(fs::exists(image));
}

// A setting is the host's text: its control bytes reach label's line escaped.
TEST(label_tool_lines, ShowControlBytesOfTheDrivesSettingEscaped) {
  scratch_folder scratch;
  const std::string title = "\x1b]2;PWN\x07";
  const std::string shown = "\\x1b]2;PWN\\x07";
  make_folders(scratch / title);
  struct {
    std::string drive;
    std::string error;
  } cases[] = {
      {scratch / title, "label: drive A: (" + scratch / shown + ") is a folder, which has no volume label\n"},
      {scratch / (title + "/gone/DISK.IMG"), label_notice(scratch / (shown + "/gone/DISK.IMG"), folder_missing_why)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    tool_options options;
    options.environment = {{"FLOPGEN_DRIVE_A", c.drive}};
    tool_run run = run_tool({FLOPGEN_LABEL_BINARY, "a:NAME"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.error);
  }
}

}  // namespace

}  // namespace flopgen_test
