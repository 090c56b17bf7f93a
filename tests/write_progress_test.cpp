// A long write-out to a device shows how far it came on a terminal, and
// nothing of it reaches standard error when that is a file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <utility>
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
long slow_write_to_medium(int fd, const void* buffer, std::size_t count, long long offset) {
  ::usleep(300000);
  return flopgen::real_host_calls.write_to_medium(fd, buffer, count, offset);
}

struct progress_run {
  int status = -1;
  std::string err;  // what standard error showed
  std::string out;
  bool copied = false;  // the device holds the file afterwards
  std::string commands;  // the run's PATH, where no LABEL answers
  std::string image;     // what drive A is set to
};

// One disk of one 600 KB file onto a diskette the drives take for a
// device, standard error a terminal or a file.
progress_run run_onto_slow_device(bool error_on_terminal) {
  scratch_folder folder;
  std::string commands = folder / "commands", images = folder / "images";
  make_folders(commands);
  make_folders(images);
  make_folders(folder / "DISKS/ENG/DISK1");
  write_file(folder / "DISKS/ENG/DISK1/BIG.BIN", pattern_bytes(600000, 5));
  write_file(folder / ".keys", "ey");
  std::string image = images + "/DISK1.IMG";
  progress_run run;
  run.commands = commands;
  run.image = image;
  if (!make_formatted_image(image, 1440)) return run;
  int master = -1, slave = -1;
  if (error_on_terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  pid_t child = start_child([&] {
    enter_in_process_run({folder / ".keys", folder / ".out", folder / ".err", folder.path, commands, images});
    if (slave >= 0 && ::dup2(slave, 2) < 0) ::_exit(125);
    // The image itself, not a changer: no medium number an earlier test
    // of this process left behind picks another file.
    ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
    ::setenv("FLOPGEN_VERIFY", "off", 1);
    static image_as_device as_device(image);
    static flopgen::host_call_table slow = *flopgen::host;
    slow.write_to_medium = slow_write_to_medium;
    flopgen::host = &slow;
    std::string program = folder / "flopgen";
    for (char& c : program) c = c == '/' ? '\\' : c;
    finish_in_process_run(program);
  });
  if (slave >= 0) ::close(slave);
  run.status = wait_with_deadline(child, 60).status;
  if (master >= 0) {
    char buffer[4096];
    for (long n; (n = ::read(master, buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
  } else {
    run.err = read_file(folder / ".err");
  }
  run.out = read_file(folder / ".out");
  run.copied = mtype_of(image, "BIG.BIN").value == pattern_bytes(600000, 5);
  return run;
}

TEST(write_progress, ShowsOnATerminalAndIsErasedWhenTheWriteOutEnds) {
  progress_run run = run_onto_slow_device(true);
  ASSERT_EQ(run.status, 0) << run.err;
  std::size_t shown = run.err.find("[drive A: writing, ");
  ASSERT_NE(shown, std::string::npos) << run.err;
  // Redrawn as it goes, up to all that was pending: the file and more.
  static const std::regex figures(R"(writing, (\d+) of (\d+) KiB\])");
  std::vector<std::pair<long, long>> seen;
  for (std::sregex_iterator at(run.err.begin(), run.err.end(), figures), end; at != end; ++at) {
    seen.emplace_back(std::stol((*at)[1]), std::stol((*at)[2]));
  }
  ASSERT_GE(seen.size(), 2u) << run.err;
  EXPECT_LT(seen.front().first, seen.back().first);
  EXPECT_EQ(seen.back().first, seen.back().second);
  EXPECT_GE(seen.back().second, 600000 / 1024);
  // Drawn after the cursor was kept once, erased back to it at the end.
  std::size_t kept = run.err.find("\0337");
  ASSERT_NE(kept, std::string::npos) << run.err;
  EXPECT_LT(kept, shown);
  EXPECT_EQ(run.err.find("\0337", kept + 1), std::string::npos) << "the cursor was kept again: " << run.err;
  const std::string erase = "\0338\033[K";
  ASSERT_GE(run.err.size(), erase.size());
  EXPECT_EQ(run.err.substr(run.err.size() - erase.size()), erase);
  EXPECT_NE(run.out.find("Done copying disk 1."), std::string::npos) << run.out;
  EXPECT_TRUE(run.copied);
}

TEST(write_progress, NeverReachesAFile) {
  progress_run run = run_onto_slow_device(false);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, drive_notice(run.image, device_wipe_why("1.44 MB", "")) + "\n" + label_not_found_notice(run.commands));
  EXPECT_NE(run.out.find("Done copying disk 1."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\033'), std::string::npos);
  EXPECT_TRUE(run.copied) << "nothing reached the device, so nothing was watched";
}

}  // namespace

}  // namespace flopgen_test
