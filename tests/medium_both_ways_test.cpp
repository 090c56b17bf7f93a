// Each kind of medium a drive can hold, run both ways: flopgen --check
// says what the run will do with it, and the run then does that: the same
// refusal, the same blank formatted at the same size, the same exit status.
// And the check opens no medium for writing (strace judges).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/case_names.h"
#include "tests/fat_tools.h"
#include "tests/loop_device.h"
#include "tests/medium_lock.h"
#include "tests/transcript.h"
#include "tests/volume_check.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

const char* const strace_path = "/usr/bin/strace";
const std::string protected_so = "is write-protected, so the run cannot write it: ";

struct medium_case {
  const char* what;
  std::string prepare;      // a shell line run in the images folder; "" for nothing
  std::string setting;      // below the images folder; "{program}" starts one in the program's folder
  std::size_t file_bytes;   // of the one file of ENG disk 1
  std::string says;         // in what --check says of the drive: the fixture made the case
  bool unprivileged = false;  // both run without root's power over modes
  bool locked = false;        // the test holds the medium as another run does
  bool device = false;        // a loop device over the images folder's setting, made as root
  bool read_only = false;     // that device refuses writing
};

void PrintTo(const medium_case& c, std::ostream* out) { *out << c.what; }

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The check says why the run cannot write the medium; the run says only
// what it met, without the host's reason for a refused open.
std::string run_wording(const std::string& reason) {
  if (reason.rfind(protected_so, 0) != 0) return reason;
  std::string met = reason.substr(protected_so.size());
  std::size_t host_reason = met.find(" (");
  return "is write-protected: " + met.substr(0, host_reason);
}

// The boot sector's root entry count, read from the image itself.
unsigned root_entries_of(const std::string& image) {
  std::string bytes = read_file(image);
  if (bytes.size() < 512) return 0;
  return static_cast<unsigned char>(bytes[0x11]) | unsigned{static_cast<unsigned char>(bytes[0x12])} << 8;
}

class medium_both_ways : public ::testing::TestWithParam<medium_case> {
 protected:
  void SetUp() override {
    const medium_case& c = GetParam();
    if (c.device && !can_make_devices()) GTEST_SKIP() << "loop devices need root";
    program.add({{"ENG/DISK1/A.BIN", pattern_bytes(c.file_bytes, 5)}});
    make_folders(images);
    if (!c.prepare.empty()) {
      tool_options in_images;
      in_images.working_directory = images;
      tool_run made = run_tool({"sh", "-c", c.prepare}, in_images);
      ASSERT_EQ(made.status, 0) << made.err;
    }
    const std::string marker = "{program}";
    medium = c.setting.rfind(marker, 0) == 0 ? program.folder.path + c.setting.substr(marker.size())
                                               : images + "/" + c.setting;
    if (c.device) {
      device = std::make_unique<loop_device>(medium, c.read_only);
      ASSERT_FALSE(device->path.empty()) << "no loop device";
      backing = medium;
      medium = device->path;
    }
    if (c.locked) {
      holder = ::open(medium.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_TRUE(holder >= 0 && lock_as_a_run_does(holder)) << medium;
    }
  }

  void TearDown() override {
    if (holder >= 0) ::close(holder);
  }

  // flopgen with these arguments; where a case asks it, without root's
  // power over modes, as an operator runs it.
  run_result run(std::vector<std::string> arguments, const std::string& keys, const std::string& traced = "") {
    run_options options;
    options.keys = keys;
    options.environment = {{"FLOPGEN_DRIVE_A", medium},
                           {"FLOPGEN_LOCK_WAIT_MS", "100"},
                           {"PATH", fs::path(FLOPGEN_LABEL_BINARY).parent_path().string()},
                           {"TZ", "UTC"}};
    std::string command = program.program;
    if (GetParam().unprivileged && ::geteuid() == 0) {
      arguments.insert(arguments.begin(), {"--bounding-set=-dac_override,-dac_read_search", command});
      command = "/usr/bin/setpriv";
    }
    if (!traced.empty()) {
      const std::vector<std::string> strace = {"-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-o", traced};
      arguments.insert(arguments.begin(), command);
      arguments.insert(arguments.begin(), strace.begin(), strace.end());
      command = strace_path;
    }
    options.arguments = arguments;
    return run_program(command, options);
  }

  installed_program program;
  std::string images = program.folder / "images";
  std::string medium;
  std::string backing;  // a device's file
  std::unique_ptr<loop_device> device;
  int holder = -1;
};

// What --check says of drive A: its line, and whether it is a problem.
struct drive_told {
  std::string text;  // after "drive A: (medium) "
  bool refused = false;
  bool found = false;
};

drive_told told_of(const std::string& out, const std::string& medium) {
  const std::string described = "drive A: (" + medium + ") ";
  const std::string problem = "ENG disk 1: " + described;
  for (const std::string& line : lines_of(out)) {
    if (line.rfind(problem, 0) == 0) return {line.substr(problem.size()), true, true};
    if (line.rfind(described, 0) == 0) return {line.substr(described.size()), false, true};
  }
  return {};
}

TEST_P(medium_both_ways, CheckSaysWhatTheRunThenDoes) {
  const medium_case& c = GetParam();
  run_result checked = run({"--check", "a", "eng"}, "");
  drive_told told = told_of(checked.out, medium);
  ASSERT_TRUE(told.found) << checked.out;
  EXPECT_NE(told.text.find(c.says), std::string::npos) << told.text;

  run_result ran = run({"a"}, "ey");
  EXPECT_EQ(checked.status, ran.status) << checked.out << "\n---- the run:\n" << ran.err;
  const std::string run_line = "flopgen: drive A: (" + medium + ") ";
  if (told.refused) {
    EXPECT_TRUE(has_line(ran.err, run_line + run_wording(told.text))) << run_wording(told.text) << "\nin\n" << ran.err;
    return;
  }
  // A blank is formatted, and said so, exactly where the check says it.
  bool run_formatted = has_line(ran.err, run_line + "held nothing: formatted as a blank diskette");
  EXPECT_EQ(told.text.find("holds nothing") == 0, run_formatted)
      << told.text << "\n" << ran.err;
  std::smatch room;
  ASSERT_TRUE(std::regex_search(told.text, room, std::regex(R"((\d+) clusters of (\d+) bytes, (\d+) root entries$)")))
      << told.text;
  std::string image = backing.empty() ? medium : backing;
  if (!fs::is_regular_file(image)) return;  // a folder drive: no geometry to hold against
  volume_facts facts = check_volume_file(image);
  ASSERT_TRUE(facts.volume) << facts.not_volume_why;
  EXPECT_EQ(std::to_string(facts.cluster_count), room[1].str());
  EXPECT_EQ(std::to_string(facts.cluster_bytes), room[2].str());
  EXPECT_EQ(std::to_string(root_entries_of(image)), room[3].str());
  tool_run judged = run_tool({"fsck.fat", "-n", image});
  EXPECT_EQ(judged.status, 0) << judged.out << judged.err;
}

// Learning what a medium is changes none: no open for writing, no file made.
TEST_P(medium_both_ways, CheckOpensNothingForWriting) {
  if (::access(strace_path, X_OK) != 0) GTEST_SKIP() << "no strace";
  std::string trace = program.folder / "trace";
  run_result checked = run({"--check", "a", "eng"}, "", trace);
  ASSERT_TRUE(told_of(checked.out, medium).found) << checked.out << checked.err;
  std::string calls = read_file(trace);
  ASSERT_NE(calls.find("open"), std::string::npos) << "strace saw no open";
  std::vector<std::string> writers;
  const std::regex for_writing(R"(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND)");
  for (const std::string& line : lines_of(calls)) {
    if (std::regex_search(line, for_writing)) writers.push_back(line);
  }
  EXPECT_EQ(writers, std::vector<std::string>{});
}

const std::string damaged_volume =
    "mkfs.fat -C D.IMG 1440 >/dev/null && echo hi > H.TXT && mcopy -i D.IMG H.TXT ::H.TXT && "
    // H.TXT's entry made to name cluster 600, which its FAT holds free.
    "printf '\\130\\002' | dd of=D.IMG bs=1 seek=$((19 * 512 + 26)) conv=notrunc 2>/dev/null";

INSTANTIATE_TEST_SUITE_P(
    table, medium_both_ways,
    ::testing::Values(
        medium_case{"a missing image", "", "NEW.IMG", 1, "not there yet"},
        medium_case{"a missing image in a folder that is not there", "", "none/D.IMG", 1,
                    "cannot be used: its folder does not exist"},
        medium_case{"a missing image in a folder that cannot be written", "mkdir RO && chmod 0555 RO", "RO/D.IMG", 1,
                    "cannot be used: the image cannot be created", true},
        medium_case{"an empty file", ": > E.IMG", "E.IMG", 1, "empty, so"},
        medium_case{"zeros of a 1.44 MB diskette", "head -c 1474560 /dev/zero > Z.IMG", "Z.IMG", 1,
                    "checked as a 1.44 MB diskette"},
        // 800000 bytes fit a 1.44 MB diskette, not a 720 KB one.
        medium_case{"zeros of a 720 KB diskette", "head -c 737280 /dev/zero > Z.IMG", "Z.IMG", 800000,
                    "checked as a 720 KB diskette"},
        medium_case{"zeros of no diskette's size", "head -c 102400 /dev/zero > Z.IMG", "Z.IMG", 1,
                    "of no diskette's size, so the run formats it as a blank 1.44 MB diskette"},
        medium_case{"zeros larger than any diskette", "head -c 16777216 /dev/zero > Z.IMG", "Z.IMG", 1,
                    "cannot be used: it holds no FAT12 or FAT16 volume"},
        medium_case{"a 720 KB volume", "mkfs.fat -C -f 2 -F 12 D.IMG 720 >/dev/null", "D.IMG", 1,
                    "a FAT12 volume of 720 KB"},
        medium_case{"a FAT16 volume", "mkfs.fat -C -F 16 D.IMG 16384 >/dev/null", "D.IMG", 1, "a FAT16 volume"},
        medium_case{"a file with no volume", "printf 'no volume here' > T.IMG", "T.IMG", 1,
                    "cannot be used: it holds no FAT12 or FAT16 volume"},
        medium_case{"a damaged volume", damaged_volume, "D.IMG", 1, "is damaged (H.TXT runs into free cluster 600)"},
        medium_case{"an image that cannot be written", "mkfs.fat -C D.IMG 1440 >/dev/null && chmod 0444 D.IMG", "D.IMG",
                    1, protected_so + "it cannot be opened for writing (Permission denied)", true},
        medium_case{"an image another run holds", "mkfs.fat -C D.IMG 1440 >/dev/null", "D.IMG", 1,
                    "is in use by another program", false, true},
        medium_case{"a folder", "mkdir F", "F", 1, "a folder;"},
        medium_case{"the program's own folder", "", "{program}", 1, "cannot be used: it is the program's folder"},
        medium_case{"the layout's folder", "", "{program}/DISKS", 1, "cannot be used: it lies in the program's layout"},
        medium_case{"a device of zeros of a 720 KB diskette", "head -c 737280 /dev/zero > B.IMG", "B.IMG", 800000,
                    "checked as a 720 KB diskette", false, false, true},
        medium_case{"a device of zeros larger than any diskette", "head -c 16777216 /dev/zero > B.IMG", "B.IMG", 1,
                    "cannot be used: it holds no FAT12 or FAT16 volume", false, false, true},
        medium_case{"a device that refuses writing", "mkfs.fat -C B.IMG 1440 >/dev/null", "B.IMG", 1,
                    protected_so + "the diskette refuses writing", false, false, true, true}),
    name_of_case<medium_case>);

}  // namespace

}  // namespace flopgen_test
