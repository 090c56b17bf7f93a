// The boot code of a blank diskette, run by a real PC BIOS in qemu: the
// machine says the diskette holds no system, waits for a key, and then the
// BIOS goes on to its next boot device.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/fat/fat_boot_code.h"
#include "platform/fat/fat_layout.h"
#include "tests/fat_tools.h"
#include "tests/program_run.h"
#include "tests/run_with_deadline.h"
#include "tests/transcript.h"
#include "tests/scoped_environment.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;
using deadline_clock = std::chrono::steady_clock;

constexpr int screen_rows = 25;
constexpr int screen_columns = 80;
constexpr int boot_seconds = 40;  // TCG on a busy machine boots in a few
constexpr char qemu[] = "qemu-system-i386";

std::vector<std::string> message_lines() {
  std::vector<std::string> lines;
  std::string text = flopgen::fat_boot_message;
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    if (end > at) lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The blank diskette the drive code makes of a missing image.
std::string blank_from_the_drives(const scratch_folder& folder) {
  std::string image = folder / "BLANK.IMG";
  scoped_environment environment;
  environment.set("FLOPGEN_DRIVE_A", image);
  EXPECT_EQ(flopgen::_access("A:\\", 0), 0);
  flopgen::drives_close();
  return image;
}

// The diskette a whole run writes over a one-disk layout.
std::string written_by_a_run(const scratch_folder& folder) {
  installed_program p;
  fs::copy_file(FLOPGEN_LABEL_BINARY, p.commands + "/label");
  p.add({{"ENG/DISK1/README.TXT", "Read me.\r\n"}, {"ENG/DISK1/SETUP.EXE", pattern_bytes(30000, 4)}});
  std::string out = p.folder / "out";
  make_folders(out);
  run_options options;
  options.arguments = {"a"};
  options.keys = "ey";
  options.environment = {{"FLOPGEN_DRIVE_A", out + "/DISK%d.IMG"}, {"PATH", p.commands}};
  run_result r = run_program(p.program, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string image = folder / "RUN.IMG";
  std::error_code failed;
  fs::copy_file(out + "/DISK1.IMG", image, failed);
  EXPECT_FALSE(failed) << "the run left no DISK1.IMG";
  return image;
}

// The blank diskette, its jump turned into a far one to 07C0:003E, as BIOSes
// that load the sector there enter it.
std::string blank_entered_at_07c0(const scratch_folder& folder) {
  std::string image = blank_from_the_drives(folder);
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  const char far_jump[] = {'\xEA', 0x3E, 0x00, '\xC0', 0x07};
  file.write(far_jump, sizeof far_jump);
  EXPECT_TRUE(file.good());
  return image;
}

// qemu with its monitor on a socket pair as standard input and output, and
// the diskette read-only in drive A:. Killed when the object goes.
class pc_machine {
 public:
  pc_machine(const std::string& image, const std::string& folder) : screen_file_(folder + "/screen.bin") {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    monitor_ = ends[0];
    int theirs = ends[1];
    std::vector<std::string> arguments = {qemu, "-display", "none", "-nic", "none", "-m", "16", "-boot", "a",
                                          "-drive", "file=" + image + ",format=raw,if=floppy,readonly=on",
                                          "-monitor", "stdio"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    child_ = start_child([&] {
      // Gone with the test, should the test itself be killed.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(theirs, 0);
      ::dup2(theirs, 1);
      ::dup2(theirs, 2);
      if (::chdir(folder.c_str()) != 0) ::_exit(125);
      ::execvp(argv[0], argv.data());
      ::_exit(126);
    });
    ::close(theirs);
    std::string banner;
    if (child_ > 0) banner = until_prompt(deadline_clock::now() + std::chrono::seconds(boot_seconds));
    started_ = !banner.empty();
    if (!started_) said_ += "qemu gave no monitor prompt";
  }

  ~pc_machine() {
    kill_group(child_);
    wait_with_deadline(child_, 10);
    if (monitor_ >= 0) ::close(monitor_);
  }

  pc_machine(const pc_machine&) = delete;
  pc_machine& operator=(const pc_machine&) = delete;

  bool started() const { return started_; }
  // All the monitor said, for failure messages.
  const std::string& said() const { return said_; }

  // One monitor command; what came back up to the next prompt, "" if none.
  std::string command(const std::string& line) {
    std::string sent = line + "\n";
    if (::send(monitor_, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<long>(sent.size())) return "";
    return until_prompt(deadline_clock::now() + std::chrono::seconds(10));
  }

  // The text screen, one string per row, trailing blanks cut; empty if it
  // could not be read.
  std::vector<std::string> screen() {
    std::error_code ignored;
    fs::remove(screen_file_, ignored);
    if (command("pmemsave 0xb8000 " + std::to_string(screen_rows * screen_columns * 2) + " \"" + screen_file_ + "\"").empty())
      return {};
    std::string cells = read_file(screen_file_);
    if (cells.size() != static_cast<std::size_t>(screen_rows * screen_columns * 2)) return {};
    std::vector<std::string> rows;
    for (int row = 0; row < screen_rows; ++row) {
      std::string text;
      for (int column = 0; column < screen_columns; ++column) text += cells[static_cast<std::size_t>((row * screen_columns + column) * 2)];
      text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
      rows.push_back(text);
    }
    return rows;
  }

  // Reads the screen until want holds, or the deadline.
  template <class Test>
  std::vector<std::string> screen_when(Test want, int seconds) {
    auto deadline = deadline_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::string> rows = screen();
    while (!want(rows) && deadline_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      rows = screen();
    }
    return rows;
  }

 private:
  std::string until_prompt(deadline_clock::time_point deadline) {
    static const std::string prompt = "(qemu) ";
    std::string got;
    while (got.size() < prompt.size() || got.compare(got.size() - prompt.size(), prompt.size(), prompt) != 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - deadline_clock::now()).count();
      pollfd entry{monitor_, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
      char buffer[4096];
      long n = ::read(monitor_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    said_ += got;
    bool prompted = got.size() >= prompt.size() && got.compare(got.size() - prompt.size(), prompt.size(), prompt) == 0;
    return prompted ? got : "";
  }

  std::string screen_file_;
  int monitor_ = -1;
  pid_t child_ = -1;
  bool started_ = false;
  std::string said_;
};

// Where the message's lines stand on the screen, one after the other; -1
// for the row of its first line when they are not all there in order.
int message_row(const std::vector<std::string>& rows) {
  std::vector<std::string> lines = message_lines();
  for (std::size_t row = 0; row + lines.size() <= rows.size(); ++row) {
    bool all = true;
    for (std::size_t i = 0; i < lines.size() && all; ++i) all = rows[row + i] == lines[i];
    if (all) return static_cast<int>(row);
  }
  return -1;
}

int times_shown(const std::vector<std::string>& rows, const std::string& line) {
  int count = 0;
  for (const std::string& row : rows) count += row == line;
  return count;
}

// Past the message only blank rows: the last thing written, as while it waits.
bool message_is_last(const std::vector<std::string>& rows) {
  int first = message_row(rows);
  if (first < 0) return false;
  for (std::size_t row = static_cast<std::size_t>(first) + message_lines().size(); row < rows.size(); ++row) {
    if (!rows[row].empty()) return false;
  }
  return true;
}

// The last line the BIOS wrote before the message: the device it boots.
std::string announced_device(const std::vector<std::string>& rows) {
  for (int row = message_row(rows) - 1; row >= 0; --row) {
    if (!rows[static_cast<std::size_t>(row)].empty()) return rows[static_cast<std::size_t>(row)];
  }
  return "";
}

// The BIOS's lines after the message that tell of another device than the
// one it announced before the message.
std::vector<std::string> next_device_lines(const std::vector<std::string>& rows) {
  int first = message_row(rows);
  std::vector<std::string> after;
  std::string announced = announced_device(rows);
  if (first < 0 || announced.empty()) return after;
  for (std::size_t row = static_cast<std::size_t>(first) + message_lines().size(); row < rows.size(); ++row) {
    const std::string& text = rows[row];
    bool bios = text.rfind("Boot", 0) == 0 || text.rfind("No bootable device", 0) == 0;
    if (bios && text != announced) after.push_back(text);
  }
  return after;
}

std::string shown(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

bool qemu_missing() { return run_tool({qemu, "--version"}).status != 0; }

struct boot_case {
  const char* what;
  std::string (*make_image)(const scratch_folder&);
};

void PrintTo(const boot_case& c, std::ostream* os) { *os << c.what; }

class boot_sector_in_qemu : public ::testing::TestWithParam<boot_case> {};

TEST_P(boot_sector_in_qemu, SaysItIsNoSystemWaitsForAKeyThenTheBiosTriesTheNextDevice) {
  if (qemu_missing()) GTEST_SKIP() << qemu << " is not installed (Debian's qemu-system-x86)";
  scratch_folder folder;
  std::string image = GetParam().make_image(folder);
  ASSERT_TRUE(fs::exists(image));
  ASSERT_EQ(message_lines().size(), 2u);

  pc_machine pc(image, folder.path);
  ASSERT_TRUE(pc.started()) << pc.said();
  std::vector<std::string> waiting = pc.screen_when([](const auto& rows) { return message_row(rows) >= 0; }, boot_seconds);
  ASSERT_GE(message_row(waiting), 0) << shown(waiting);
  ASSERT_NE(announced_device(waiting), "") << shown(waiting);
  EXPECT_TRUE(message_is_last(waiting)) << shown(waiting);

  // Still running, and nothing more is written while it waits.
  EXPECT_NE(pc.command("info status").find("VM status: running"), std::string::npos) << pc.said();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(shown(pc.screen()), shown(waiting));

  ASSERT_FALSE(pc.command("sendkey ret").empty()) << pc.said();
  std::vector<std::string> after = pc.screen_when([](const auto& rows) { return !next_device_lines(rows).empty(); }, boot_seconds);
  EXPECT_FALSE(next_device_lines(after).empty()) << shown(after);
  // Handed on, not started over from the diskette.
  EXPECT_EQ(times_shown(after, message_lines()[0]), 1) << shown(after);
  EXPECT_EQ(times_shown(after, announced_device(waiting)), 1) << shown(after);
}

INSTANTIATE_TEST_SUITE_P(images, boot_sector_in_qemu,
                         ::testing::Values(boot_case{"blank_diskette", blank_from_the_drives},
                                           boot_case{"diskette_of_a_run", written_by_a_run},
                                           boot_case{"entered_at_07c0_0000", blank_entered_at_07c0}),
                         [](const ::testing::TestParamInfo<boot_case>& test) { return std::string(test.param.what); });

// The code goes between the parameter block and the signature and changes
// nothing else; the message address it carries is the message's own.
TEST(boot_code, FillsOnlyTheCodeAreaAndPointsAtItsMessage) {
  std::uint8_t boot[flopgen::fat_boot_sector_size];
  for (std::size_t i = 0; i < sizeof boot; ++i) boot[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::uint8_t before[sizeof boot];
  std::memcpy(before, boot, sizeof boot);
  flopgen::fat_put_boot_code(boot);

  std::string sector(reinterpret_cast<const char*>(boot), sizeof boot);
  std::string message = flopgen::fat_boot_message;
  std::size_t message_at = sector.find(message + '\0');
  ASSERT_NE(message_at, std::string::npos);
  std::size_t end = message_at + message.size() + 1;
  EXPECT_LE(end, flopgen::fat_boot_signature.offset);
  EXPECT_EQ(std::memcmp(boot, before, flopgen::fat_boot_code.offset), 0) << "jump or parameter block changed";
  EXPECT_EQ(std::memcmp(boot + end, before + end, sizeof boot - end), 0) << "bytes after the message changed";
  // mov si, imm16 (BE lo hi) loads the message's address at 0000:7C00.
  std::size_t load_si = sector.find('\xBE', flopgen::fat_boot_code.offset);
  ASSERT_LT(load_si, message_at);
  EXPECT_EQ(boot[load_si + 1] | boot[load_si + 2] << 8, 0x7C00 + static_cast<int>(message_at));
}

// On the platform's blank diskette: the tools still take it, and past the
// message the sector is zero up to its signature.
TEST(boot_code, BlankDisketteStaysSoundWithZerosAfterTheMessage) {
  scratch_folder folder;
  std::string image = blank_from_the_drives(folder);
  EXPECT_TRUE(expect_image_sound(image));
  auto info = minfo_of(image);
  ASSERT_TRUE(info.ok()) << info.messages;
  EXPECT_EQ(info.value["banner"], "FLOPGEN ");
  EXPECT_EQ(info.value["sectors per track"], "18");
  EXPECT_EQ(info.value["small size"], "2880 sectors");
  std::string boot = read_file(image).substr(0, flopgen::fat_boot_sector_size);
  ASSERT_EQ(boot.size(), flopgen::fat_boot_sector_size);
  std::size_t message_at = boot.find(flopgen::fat_boot_message);
  ASSERT_NE(message_at, std::string::npos);
  std::size_t end = message_at + std::string(flopgen::fat_boot_message).size();
  EXPECT_EQ(boot.substr(end, flopgen::fat_boot_signature.offset - end),
            std::string(flopgen::fat_boot_signature.offset - end, '\0'));
  EXPECT_EQ(boot.substr(flopgen::fat_boot_signature.offset), "\x55\xAA");
}

}  // namespace

}  // namespace flopgen_test
