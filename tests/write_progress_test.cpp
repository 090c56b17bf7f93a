// A device's diskette shows how far it came on a terminal: the whole
// cycle against the disk directory's files, and what is under way before
// the copy; nothing of it reaches standard error when that is a file, and
// Ctrl-C leaves no trace of it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "platform/host/host_calls.h"
#include "tests/transcript.h"
#include "tests/fat_tools.h"
#include "tests/image_as_device.h"
#include "tests/in_process_run.h"
#include "tests/program_run.h"
#include "tests/run_with_deadline.h"

namespace flopgen_test {

namespace {

// A drive a mechanism turns: each request to the medium takes a while.
// Set before the run's child is forked, which inherits them.
int write_delay_ms = 0;
int read_delay_ms = 0;

long slow_write_to_medium(int fd, const void* buffer, std::size_t count, long long offset) {
  ::usleep(static_cast<useconds_t>(write_delay_ms) * 1000);
  return flopgen::real_host_calls.write_to_medium(fd, buffer, count, offset);
}

long slow_read_from_medium(int fd, void* buffer, std::size_t count, long long offset) {
  ::usleep(static_cast<useconds_t>(read_delay_ms) * 1000);
  return flopgen::real_host_calls.read_from_medium(fd, buffer, count, offset);
}

struct slow_drive {
  int write_ms = 0;
  int read_ms = 0;
  bool verify = false;
  std::size_t file_bytes = 1000;  // the one file of disk 1
  bool used = false;              // old folders on the diskette, apart from each other
  const char* label = nullptr;    // what LABEL does, as a shell script; null: no LABEL
  bool on_terminal = true;        // standard error a terminal, else a file
  bool interrupt = false;         // Ctrl-C once the line shows
};

struct progress_run {
  int status = -1;
  std::string err;  // what standard error showed
  std::string out;
  bool copied = false;  // the device holds the file afterwards
  std::string commands;  // the run's PATH
  std::string image;     // what drive A is set to
};

void put_old_folders(const std::string& image, const std::string& scratch) {
  // Each folder's file lies between it and the next, so the sweep reads
  // each folder on a cylinder of its own.
  std::string filler = scratch + "/filler";
  write_file(filler, pattern_bytes(20000, 3));
  for (int i = 1; i <= 6; ++i) {
    std::string folder = "::/OLD" + std::to_string(i);
    ASSERT_EQ(run_tool({"mmd", "-i", image, folder}).status, 0);
    ASSERT_EQ(run_tool({"mcopy", "-i", image, filler, folder + "/FILL.BIN"}).status, 0);
  }
}

std::string read_until_shown(int master, pid_t child) {
  std::string seen;
  char buffer[4096];
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 30000) <= 0) break;
    long n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find("[drive A: ") != std::string::npos) {
      ::kill(child, SIGINT);
      break;
    }
  }
  return seen;
}

// One disk of one file onto a diskette the drives take for a device.
progress_run run_onto_slow_device(const slow_drive& drive) {
  scratch_folder folder;
  std::string commands = folder / "commands", images = folder / "images";
  make_folders(commands);
  make_folders(images);
  make_folders(folder / "DISKS/ENG/DISK1");
  write_file(folder / "DISKS/ENG/DISK1/BIG.BIN", pattern_bytes(drive.file_bytes, 5));
  write_file(folder / ".keys", "ey");
  if (drive.label != nullptr) {
    write_file(commands + "/label", std::string("#!/bin/sh\n") + drive.label + "\n");
    ::chmod((commands + "/label").c_str(), 0755);
  }
  std::string image = images + "/DISK1.IMG";
  progress_run run;
  run.commands = commands;
  run.image = image;
  if (!make_formatted_image(image, 1440)) return run;
  if (drive.used) put_old_folders(image, folder.path);
  int master = -1, slave = -1;
  if (drive.on_terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  write_delay_ms = drive.write_ms;
  read_delay_ms = drive.read_ms;
  pid_t child = start_child([&] {
    enter_in_process_run({folder / ".keys", folder / ".out", folder / ".err", folder.path, commands, images});
    if (slave >= 0 && ::dup2(slave, 2) < 0) ::_exit(125);
    // The image itself, not a changer: no medium number an earlier test
    // of this process left behind picks another file.
    ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
    ::setenv("FLOPGEN_VERIFY", drive.verify ? "on" : "off", 1);
    static image_as_device as_device(image);
    static flopgen::host_call_table slow = *flopgen::host;
    slow.write_to_medium = slow_write_to_medium;
    slow.read_from_medium = slow_read_from_medium;
    flopgen::host = &slow;
    std::string program = folder / "flopgen";
    for (char& c : program) c = c == '/' ? '\\' : c;
    finish_in_process_run(program);
  });
  write_delay_ms = read_delay_ms = 0;
  if (slave >= 0) ::close(slave);
  if (drive.interrupt && master >= 0) run.err = read_until_shown(master, child);
  run.status = wait_with_deadline(child, 60).status;
  if (master >= 0) {
    char buffer[4096];
    for (long n; (n = ::read(master, buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
  } else {
    run.err = read_file(folder / ".err");
  }
  run.out = read_file(folder / ".out");
  run.copied = mtype_of(image, "BIG.BIN").value == pattern_bytes(drive.file_bytes, 5);
  return run;
}

// Drawn after the cursor was kept, and each drawing erased back to it
// before any other line.
void expect_drawn_and_erased(const std::string& err) {
  std::size_t kept = err.find("\0337");
  ASSERT_NE(kept, std::string::npos) << err;
  EXPECT_LT(kept, err.find("[drive A: ")) << err;
  const std::string erase = "\0338\033[K";
  for (std::size_t at = err.find("[drive A: "); at != std::string::npos; at = err.find("[drive A: ", at + 1)) {
    std::size_t erased = err.find(erase, at);
    ASSERT_NE(erased, std::string::npos) << "left drawn: " << err.substr(at);
    EXPECT_LT(erased, err.find('\n', at)) << "a line came before the erase: " << err.substr(at);
  }
}

struct copy_line {
  long percent, done, total;  // KiB
  long left = -1;             // seconds; -1 when not shown
};

long without_commas(std::string digits) {
  std::string plain;
  for (char c : digits) {
    if (c != ',') plain += c;
  }
  return std::stol(plain);
}

std::vector<copy_line> copy_lines(const std::string& err) {
  static const std::regex shape(R"(\[drive A: (\d+) %, ([\d,]+) of ([\d,]+) KiB(?:, (\d+):([0-5]\d) left)?\])");
  std::vector<copy_line> lines;
  for (std::sregex_iterator at(err.begin(), err.end(), shape), end; at != end; ++at) {
    copy_line line{std::stol((*at)[1]), without_commas((*at)[2]), without_commas((*at)[3])};
    if ((*at)[4].matched) line.left = std::stol((*at)[4]) * 60 + std::stol((*at)[5]);
    lines.push_back(line);
  }
  return lines;
}

struct copy_case {
  const char* name;
  bool verify;
  int write_ms;
  long least_total_kib;  // the file's clusters, read back too where verified
  bool time_left;        // long enough for a rate
};

void PrintTo(const copy_case& c, std::ostream* out) { *out << c.name; }

class whole_diskette : public ::testing::TestWithParam<copy_case> {};

const copy_case copy_cases[] = {
    {"Written", false, 300, 586, false},
    // Read back a cylinder at a time: more requests, each read counted.
    {"WrittenAndReadBack", true, 150, 2 * 586, true},
};

TEST_P(whole_diskette, CountsTheCycleAgainstTheDiskDirectory) {
  const copy_case& c = GetParam();
  slow_drive drive;
  drive.write_ms = c.write_ms;
  drive.verify = c.verify;
  drive.file_bytes = 600000;
  progress_run run = run_onto_slow_device(drive);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<copy_line> lines = copy_lines(run.err);
  ASSERT_GE(lines.size(), 2u) << run.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const copy_line& line = lines[i];
    EXPECT_GE(line.total, c.least_total_kib) << run.err;
    // The FAT copies and the root are all a copy adds to its files.
    EXPECT_LE(line.total, c.least_total_kib + (c.verify ? 2 : 1) * 18) << run.err;
    EXPECT_LE(line.done, line.total);
    EXPECT_LE(std::labs(line.percent - line.done * 100 / line.total), 1) << run.err;
    if (i > 0) {
      EXPECT_GE(line.done, lines[i - 1].done) << run.err;
    }
  }
  EXPECT_LT(lines.front().done, lines.back().done);
  // Near its whole when the last was drawn: the files were all written.
  EXPECT_GE(lines.back().done, c.verify ? 2 * 580 : 580) << run.err;
  std::vector<long> left;
  for (const copy_line& line : lines) {
    if (line.left >= 0) left.push_back(line.left);
  }
  if (c.time_left) {
    ASSERT_FALSE(left.empty()) << run.err;
    EXPECT_LE(left.back(), left.front()) << run.err;
    EXPECT_LE(left.front(), 30) << "more left than the whole run takes: " << run.err;
  }
  // No rate from the first second: the first line shows no time left.
  EXPECT_EQ(lines.front().left, -1) << run.err;
  expect_drawn_and_erased(run.err);
  EXPECT_EQ(run.err.find("\0337", run.err.find("\0337") + 1), std::string::npos) << "the cursor was kept again: " << run.err;
  EXPECT_NE(run.out.find("Done copying disk 1."), std::string::npos) << run.out;
  EXPECT_TRUE(run.copied);
}

INSTANTIATE_TEST_SUITE_P(write_progress, whole_diskette, ::testing::ValuesIn(copy_cases),
                         [](const ::testing::TestParamInfo<copy_case>& test) { return test.param.name; });

struct activity_case {
  const char* name;
  slow_drive drive;
  const char* shown;  // the line's text; null: nothing is slow enough to show
};

void PrintTo(const activity_case& c, std::ostream* out) { *out << c.name; }

slow_drive used_with(int write_ms, int read_ms, const char* label) {
  slow_drive drive;
  drive.write_ms = write_ms;
  drive.read_ms = read_ms;
  drive.used = true;
  drive.label = label;
  return drive;
}

const activity_case activity_cases[] = {
    {"OldDirectoriesRead", used_with(0, 400, nullptr), "[drive A: reading the old directories]"},
    // The wipe goes out before LABEL is handed the diskette.
    {"Wipe", used_with(1100, 0, "exit 0"), "[drive A: wiping]"},
    {"Label", used_with(0, 0, "exec /bin/sleep 1.5"), "[drive A: LABEL]"},
    {"QuickDrive", used_with(0, 0, "exit 0"), nullptr},
};

class under_way : public ::testing::TestWithParam<activity_case> {};

TEST_P(under_way, SaysWhatTakesMoreThanASecond) {
  const activity_case& c = GetParam();
  progress_run run = run_onto_slow_device(c.drive);
  ASSERT_EQ(run.status, 0) << run.err;
  if (c.shown == nullptr) {
    EXPECT_EQ(run.err.find("[drive A: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\033'), std::string::npos) << run.err;
  } else {
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
    expect_drawn_and_erased(run.err);
  }
  EXPECT_NE(run.out.find("Done copying disk 1."), std::string::npos) << run.out;
  EXPECT_TRUE(run.copied);
}

INSTANTIATE_TEST_SUITE_P(write_progress, under_way, ::testing::ValuesIn(activity_cases),
                         [](const ::testing::TestParamInfo<activity_case>& test) { return test.param.name; });

TEST(write_progress, NeverReachesAFile) {
  slow_drive drive = used_with(300, 300, nullptr);
  drive.file_bytes = 600000;
  drive.on_terminal = false;
  progress_run run = run_onto_slow_device(drive);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, drive_notice(run.image, device_wipe_why("1.44 MB", "")) + "\n" + label_not_found_notice(run.commands));
  EXPECT_NE(run.out.find("Done copying disk 1."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\033'), std::string::npos);
  EXPECT_TRUE(run.copied) << "nothing reached the device, so nothing was watched";
}

TEST(write_progress, CtrlCLeavesNoLineBehind) {
  slow_drive drive;
  drive.write_ms = 300;
  drive.file_bytes = 600000;
  drive.interrupt = true;
  progress_run run = run_onto_slow_device(drive);
  EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
  ASSERT_NE(run.err.find("[drive A: "), std::string::npos) << run.err;
  expect_drawn_and_erased(run.err);
  const std::string erase = "\0338\033[K";
  EXPECT_EQ(run.err.substr(run.err.size() - erase.size()), erase) << "after the erase: " << run.err;
  EXPECT_FALSE(run.copied) << "the run was meant to be cut short";
}

}  // namespace

}  // namespace flopgen_test
