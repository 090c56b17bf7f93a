// The build's label command run as a program, its results judged by mtools,
// fsck.fat and the root directory's own bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/fat_tools.h"
#include "tests/program_run.h"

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
};

struct label_case {
  std::string what;
  medium start;
  std::vector<std::string> arguments;
  bool succeeds;
  std::string label_after;  // "" for no label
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

// Drive A: set to this image in this process only: flopgen's formatter makes it.
void make_blank_with_flopgen(const std::string& image) {
  ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
  flopgen::_access("A:\\", 0);
  flopgen::drives_close();
  ::unsetenv("FLOPGEN_DRIVE_A");
}

struct prepared {
  std::string drive;  // the value of FLOPGEN_DRIVE_A
  bool image_before = false;
};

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
      make_blank_with_flopgen(image);
      return fs::exists(image) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no blank made";
    case medium::mkfs_labelled:
      return make_formatted_image(image, 1440, {"-n", "OLD"});
    case medium::mtools_labelled:
      make_blank_with_flopgen(image);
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
  return start != medium::folder && start != medium::unformatted && start != medium::missing_folder;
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
  tool_options options;
  options.environment = {{"FLOPGEN_DRIVE_A", p.drive}};
  tool_run run = run_tool(argv, options);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, "");

  if (c.succeeds) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.status, 0);
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.rfind("label: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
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
  std::string expected = c.succeeds ? c.label_after : label_before(c.start);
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
  if (c.succeeds && c.start == medium::missing) {
    EXPECT_EQ(fs::file_size(image), 1474560u);
  }
  if (c.start == medium::files_no_label) {
    auto files_after = mtools_files(image);
    ASSERT_TRUE(files_after.ok()) << files_after.messages;
    ASSERT_EQ(files_after.value.size(), files_before.size());
    for (std::size_t i = 0; i < files_before.size(); ++i) {
      EXPECT_EQ(files_after.value[i].path, files_before[i].path);
      EXPECT_EQ(files_after.value[i].mtime, files_before[i].mtime);
      EXPECT_EQ(mtype_of(image, files_after.value[i].path).value, std::string(700, files_before[i].path[0]));
    }
  }
}

std::vector<label_case> name_cases() {
  std::vector<label_case> cases = {
      {"created blank and labelled", medium::missing, {"A:ZU_OR"}, true, "ZU_OR"},
      {"lower case drive and name", medium::blank, {"a:disk one"}, true, "DISK ONE"},
      {"eleven characters", medium::blank, {"A:ABCDEFGHIJK"}, true, "ABCDEFGHIJK"},
      {"words joined as a command line", medium::blank, {"A:DISK", "TWO"}, true, "DISK TWO"},
      {"twelve characters", medium::blank, {"A:ABCDEFGHIJKL"}, false, ""},
      {"twelve characters on a missing image", medium::missing, {"A:ABCDEFGHIJKL"}, false, ""},
      {"no name", medium::blank, {"A:"}, false, ""},
      {"only blanks", medium::blank, {"A:   "}, false, ""},
      {"replacing a mkfs label", medium::mkfs_labelled, {"A:NEWNAME"}, true, "NEWNAME"},
      {"replacing an mlabel label", medium::mtools_labelled, {"A:ZU_OR"}, true, "ZU_OR"},
      {"refused name keeps the old label", medium::mkfs_labelled, {"A:BAD.NAME"}, false, ""},
      {"files around a new label", medium::files_no_label, {"A:WITH FILES"}, true, "WITH FILES"},
      {"directory drive", medium::folder, {"A:ZU_OR"}, false, ""},
      {"unformatted image", medium::unformatted, {"A:ZU_OR"}, false, ""},
      {"image in a missing folder", medium::missing_folder, {"A:ZU_OR"}, false, ""},
      {"unmapped drive letter", medium::blank, {"Q:NAME"}, false, ""},
      {"no argument", medium::blank, {}, false, ""},
  };
  // Every character DOS refuses in a label, and control bytes.
  const std::string refused = "*?[]:<|>+=;,/\\.\"\x01\t\x1f";
  for (char ch : refused) {
    char code[8];
    std::snprintf(code, sizeof code, "%02X", static_cast<unsigned char>(ch));
    cases.push_back({std::string("refuses character ") + code, medium::blank, {std::string("A:AB") + ch + "CD"}, false, ""});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(table, label_tool, ::testing::ValuesIn(name_cases()),
                         [](const ::testing::TestParamInfo<label_case>& test) {
                           std::string name = test.param.what;
                           for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace

}  // namespace flopgen_test
