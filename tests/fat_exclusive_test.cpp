// A medium is the run's alone while it uses it, and no write is taken as
// done before the medium has taken it: faults of the host's sync and close,
// other processes holding the medium, and loop devices where root can make
// them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dialogue/catalogue.h"
#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/host/host_calls.h"
#include "platform/services/process_exit.h"
#include "tests/dos_open_flags.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/image_as_device.h"
#include "tests/image_on_drive_a.h"
#include "tests/loop_device.h"
#include "tests/medium_lock.h"
#include "tests/notice_texts.h"
#include "tests/volume_check.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/run_with_deadline.h"
#include "tests/transcript.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

namespace fs = std::filesystem;

constexpr const char* in_use = "is in use by another program";
// A held medium is waited for this long here, not the operator's seconds.
constexpr const char* short_lock_wait = "600";
constexpr double short_lock_wait_seconds = 0.6;

// A formatted blank image on drive A: and a source folder.
class fat_medium : public image_on_drive_a {
 protected:
  std::string source = scratch / "SRC.BIN";

  void SetUp() override {
    image_on_drive_a::SetUp();
    flopgen::msgs = flopgen::eng_msgs;
    flopgen::keys = flopgen::eng_keys;
    ASSERT_TRUE(make_formatted_image(image, 1440));
    write_file(source, std::string(3000, 's'));
  }

  int copy(captured_output* output) {
    int status = -1;
    *output = capture_output([&] { status = flopgen::copy_the_file(source.c_str(), "A:\\DEST.BIN"); });
    return status;
  }
};

struct sync_case {
  const char* what;
  bool device;
  bool fault;  // the flush meets a write fault
};

// A device and an image are synced after each phase of a flush, and a
// failed sync is a write fault of the drive. The copy itself only fills
// the store: it succeeds either way.
TEST_F(fat_medium, FailedSyncIsAWriteFaultAtTheFlush) {
  const sync_case cases[] = {
      {"device", true, true},
      {"image", false, true},
  };
  for (const sync_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(make_formatted_image(image, 1440));
    fault_guard fault(fails(fault_sync, EIO).from_then_on());
    image_as_device as_device(c.device ? image : std::string());
    captured_output output;
    EXPECT_EQ(copy(&output), 0);
    EXPECT_EQ(output.err, "");
    captured_output flushed = capture_output([] { flopgen::drives_write_out(flopgen::the_run().drives); });
    EXPECT_EQ(flushed.err, c.fault ? write_fault_notice(image) : "");
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), c.fault ? -1 : 0);
  }
}

// Every write of a flush: the data, both FAT copies, the entry. A failure
// at any of them is said once as the drive's write fault, and what reached
// the image is at worst lost clusters (FAT copies apart, cut between
// them). The failing medium is let go unwritten: not one write after the
// failed one, so the image stays as the fault left it.
TEST_F(fat_medium, FailedWriteAtAnyStepOfTheFlushIsAWriteFault) {
  {
    fault_guard logging;
    captured_output output;
    ASSERT_EQ(copy(&output), 0);
    EXPECT_TRUE(logged_positioned_writes().empty()) << "written before the flush";
    flopgen::drives_write_out(flopgen::the_run().drives);
    ASSERT_EQ(logged_positioned_writes().size(), 4u) << "the data, two FAT copies and the entry";
  }
  flopgen::drives_close(flopgen::the_run().drives);
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_TRUE(make_formatted_image(image, 1440));
    fault_guard fault(fails(fault_write_at, EIO).on_call(nth));
    captured_output output;
    EXPECT_EQ(copy(&output), 0);
    captured_output flushed = capture_output([] { flopgen::drives_write_out(flopgen::the_run().drives); });
    EXPECT_EQ(flushed.err, write_fault_notice(image));
    EXPECT_EQ(logged_positioned_writes().size(), static_cast<std::size_t>(nth)) << "written on after the fault";
    // Cut between the FAT copies, they differ; no entry may be untrue.
    volume_facts cut = check_volume_file(image);
    for (const entry_fact& entry : cut.entries) EXPECT_EQ(entry.trouble, "") << entry.path;
    std::string as_cut = read_file(image);
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), -1);
    EXPECT_EQ(logged_positioned_writes().size(), static_cast<std::size_t>(nth)) << "written again at the close";
    EXPECT_TRUE(read_file(image) == as_cut) << "the close changed the image";
    EXPECT_EQ(worse_than_lost_clusters(fsck_findings(image), true), "");
  }
}

// ---- the end of a run, in a process of its own ----

struct ending_case {
  const char* what;
  std::function<void()> before_exit;  // run with the fault armed
  fault_plan fault;
  int exit_status;
  int expected_status;
};

// Forks; the child mounts the image, writes a file, arms the fault, does
// what the case says and ends through dos_exit. Its status and standard error.
run_result end_in_child(const std::string& image, const std::string& err_path, const ending_case& c) {
  child_end end = run_with_deadline([&] {
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int none = ::open("/dev/null", O_WRONLY);
    ::dup2(err, 2);
    ::dup2(none, 1);
    ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
    // Armed first, so the close is known by the image's name.
    fault_guard fault(c.fault);
    int handle = flopgen::_sopen("A:\\OUT.TXT", o_create, sh_denyno, s_iread_write);
    flopgen::_write(handle, "written", 7);
    if (handle < 0 || flopgen::_close(handle) != 0) ::_exit(99);
    c.before_exit();
    flopgen::dos_exit(c.exit_status);
  }, 60);
  run_result result;
  result.status = end.status;
  result.timed_out = end.timed_out;
  result.err = read_file(err_path);
  return result;
}

TEST_F(fat_medium, MediumThatFailsAtAWriteOutMakesTheRunEndWithStatusOne) {
  // The fifth write of the write-out: after the file's data, both FAT
  // copies and its entry, the frees of its removal.
  fault_plan later_writes = fails(fault_write_at, EIO).on_call(5).from_then_on();
  auto nothing = [] {};
  auto remove_file = [] { flopgen::remove("A:\\OUT.TXT"); };
  const ending_case cases[] = {
      {"close of the medium at exit", nothing, fails(fault_close, EIO).naming(image), 0, 1},
      {"close at exit, run failed anyway", nothing, fails(fault_close, EIO).naming(image), 1, 1},
      {"write-out at a key wait", [&] { remove_file(); flopgen::drives_key_wait(flopgen::the_run().drives); }, later_writes, 0, 1},
      {"write-out before a child", [&] { remove_file(); flopgen::drives_write_out(flopgen::the_run().drives); }, later_writes, 0, 1},
      {"write-out at exit", remove_file, later_writes, 0, 1},
      {"nothing fails", remove_file, fails(fault_close, EIO).naming("elsewhere"), 0, 0},
  };
  for (const ending_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(make_formatted_image(image, 1440));
    run_result ended = end_in_child(image, scratch / "err.txt", c);
    EXPECT_EQ(ended.status, c.expected_status);
    if (c.expected_status == c.exit_status) {
      EXPECT_EQ(ended.err, c.exit_status == 0 ? "" : write_fault_notice(image));
    } else {
      EXPECT_EQ(ended.err, write_fault_notice(image));
    }
  }
}

// ---- another program holding the medium ----

// A process of its own that locks the medium as a run does and keeps it for
// hold_ms, or until it is stopped.
struct lock_holder {
  pid_t pid = -1;
  lock_holder(const std::string& path, int hold_ms) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = start_child([&] {
      int fd = ::open(path.c_str(), O_RDWR);
      if (fd < 0 || !lock_as_a_run_does(fd)) ::_exit(1);
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      if (hold_ms < 0) {
        for (;;) ::pause();
      }
      ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
      ::_exit(0);
    });
    ::close(ready[1]);
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) pid = -1;
    ::close(ready[0]);
  }
  ~lock_holder() {
    if (pid <= 0) return;
    kill_group(pid);
    ::waitpid(pid, nullptr, 0);
  }
  lock_holder(const lock_holder&) = delete;
  lock_holder& operator=(const lock_holder&) = delete;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct holder_case {
  const char* what;
  int hold_ms;       // -1: for the whole test
  bool labelled;     // label got in once the holder let go
};

TEST(exclusive_use, LabelWaitsForTheHolderAndRefusesWhenItDoesNotLetGo) {
  const holder_case cases[] = {
      {"held throughout", -1, false},
      {"let go after a fifth of a second", 200, true},
  };
  for (const holder_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_folder scratch;
    std::string image = scratch / "DISK.IMG";
    ASSERT_TRUE(make_formatted_image(image, 1440));
    std::string before = read_file(image);
    lock_holder holder(image, c.hold_ms);
    ASSERT_GT(holder.pid, 0);
    tool_options options;
    options.environment = {{"FLOPGEN_DRIVE_A", image}, {"FLOPGEN_LOCK_WAIT_MS", short_lock_wait}};
    auto start = std::chrono::steady_clock::now();
    tool_run run = run_tool({FLOPGEN_LABEL_BINARY, "A:MINE"}, options);
    double waited = seconds_since(start);
    if (c.labelled) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_GE(waited, 0.19);
      EXPECT_EQ(mlabel_of(image).value, "MINE");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "label: drive A: (" + image + ") " + in_use + "\n");
      EXPECT_GE(waited, short_lock_wait_seconds);
      EXPECT_LT(waited, 10.0);
      EXPECT_EQ(read_file(image), before);
    }
  }
}

// A process that can only read the medium takes the most a reader can
// take (flock on its read-only descriptor, or nothing): a label goes in
// at once.
TEST(exclusive_use, ReaderOfTheMediumNeverKeepsAWriterOut) {
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  ASSERT_TRUE(make_formatted_image(image, 1440));
  int read_ready[2];
  ASSERT_EQ(::pipe(read_ready), 0);
  pid_t reader = start_child([&] {
    int fd = ::open(image.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || lock_as_a_run_does(fd)) ::_exit(1);
    if (::write(read_ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  });
  ::close(read_ready[1]);
  char byte = 0;
  bool reading = ::read(read_ready[0], &byte, 1) == 1;
  ::close(read_ready[0]);
  ASSERT_TRUE(reading);
  tool_options options;
  options.environment = {{"FLOPGEN_DRIVE_A", image}};
  auto start = std::chrono::steady_clock::now();
  tool_run run = run_tool({FLOPGEN_LABEL_BINARY, "A:MINE"}, options);
  double waited = seconds_since(start);
  kill_group(reader);
  ::waitpid(reader, nullptr, 0);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_LT(waited, 2.0);
  EXPECT_EQ(mlabel_of(image).value, "MINE");
}

TEST(exclusive_use, SecondRunOnAHeldImageRefusesWithOneLineAndLeavesItUnchanged) {
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "disk one"}});
  std::string image = p.folder / "DISK.IMG";
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "OLD.TXT", "kept"));
  std::string before = read_file(image);
  lock_holder holder(image, -1);
  ASSERT_GT(holder.pid, 0);
  run_options options;
  options.arguments = {"a"};
  options.keys = "ey";
  options.environment = {{"FLOPGEN_DRIVE_A", image}, {"PATH", p.commands}, {"FLOPGEN_LOCK_WAIT_MS", short_lock_wait}};
  auto start = std::chrono::steady_clock::now();
  run_result run = run_program(p.program, options);
  EXPECT_GE(seconds_since(start), short_lock_wait_seconds);
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> err_lines = lines_of(run.err);
  std::string refusal = "flopgen: drive A: (" + image + ") " + in_use;
  EXPECT_EQ(std::count(err_lines.begin(), err_lines.end(), refusal), 1) << run.err;
  EXPECT_EQ(run.out.find(message(flopgen::eng_msgs, 10, 1)), std::string::npos) << run.out;
  EXPECT_EQ(read_file(image), before);
}

// The run holds its medium while its LABEL runs: the LABEL it started gets
// in, one started without the run's descriptor waits and is refused. The
// changer's folder holds a literal '%', which the child must read as such.
TEST(exclusive_use, RunLetsItsOwnLabelInAndNoOtherWhileItHoldsTheMedium) {
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "disk one"}});
  std::string out = p.folder / "out/100%";
  make_folders(out);
  std::string image = out + "/DISK1.IMG";
  std::string seen = p.folder / "seen";
  p.add_command("label",
                "printf '%s\\n' \"$FLOPGEN_DRIVE_A\" > '" + seen + "/drive'\n"
                "/usr/bin/env -u FLOPGEN_MEDIUM_FD_A \"$REAL_LABEL\" A:INTRUDER 2> '" + seen + "/intruder-err'\n"
                "echo $? > '" + seen + "/intruder-status'\n"
                "exec \"$REAL_LABEL\" \"$@\"\n");
  make_folders(seen);
  run_options options;
  options.arguments = {"a"};
  options.keys = "ey";
  options.environment = {{"FLOPGEN_DRIVE_A", p.folder / "out/100%%/DISK%d.IMG"},
                         {"PATH", p.commands},
                         {"REAL_LABEL", FLOPGEN_LABEL_BINARY},
                         {"FLOPGEN_LOCK_WAIT_MS", short_lock_wait}};
  run_result run = run_program(p.program, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find(message(flopgen::eng_msgs, 10, 1)), std::string::npos) << run.out;
  EXPECT_EQ(read_file(seen + "/drive"), out + "%/DISK1.IMG\n");
  EXPECT_EQ(read_file(seen + "/intruder-status"), "1\n");
  // Started while the run's line was open, its line starts on one of its own.
  EXPECT_EQ(read_file(seen + "/intruder-err"), "\nlabel: drive A: (" + image + ") " + in_use + "\n");
  EXPECT_EQ(folder_names(out), std::vector<std::string>{"DISK1.IMG"});
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mlabel_of(image).value, "ZU_OR");
  EXPECT_EQ(mtype_of(image, "A.TXT").value, "disk one");
}

// ---- loop devices (root only) ----

// A tmpfs of size KiB at folder, unmounted when the object goes.
struct small_filesystem {
  std::string folder;
  bool mounted = false;
  small_filesystem(const std::string& at, int kilobytes) : folder(at) {
    make_folders(folder);
    mounted = run_tool({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(kilobytes) + "k", "tmpfs", folder}).status == 0;
  }
  ~small_filesystem() {
    if (mounted) run_tool({"umount", folder});
  }
  small_filesystem(const small_filesystem&) = delete;
  small_filesystem& operator=(const small_filesystem&) = delete;
};

// Fills what is left of the filesystem holding folder.
void fill_up(const std::string& folder) {
  run_tool({"dd", "if=/dev/zero", "of=" + folder + "/filler", "bs=4096"});
}

struct held_device_case {
  const char* what;
  bool held;
};

TEST(loop_device_use, DeviceHeldByAnotherOpenerIsRefusedAndNeverWritten) {
  if (!can_make_devices()) GTEST_SKIP() << "needs root for a loop device";
  const held_device_case cases[] = {{"held", true}, {"free", false}};
  for (const held_device_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_folder scratch;
    std::string backing = scratch / "backing.img";
    ASSERT_TRUE(make_formatted_image(backing, 1440));
    std::string before = read_file(backing);
    loop_device device(backing);
    if (device.path.empty()) GTEST_SKIP() << "losetup cannot make a loop device here";
    int holder = c.held ? ::open(device.path.c_str(), O_RDONLY | O_EXCL) : -1;
    if (c.held) {
      ASSERT_GE(holder, 0) << "cannot hold " << device.path;
    }
    tool_options options;
    options.environment = {{"FLOPGEN_DRIVE_A", device.path}};
    tool_run run = run_tool({FLOPGEN_LABEL_BINARY, "A:DEVICE"}, options);
    if (holder >= 0) ::close(holder);
    if (c.held) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "label: drive A: (" + device.path +
                             ") is in use: the device is mounted or another program holds it\n");
      EXPECT_EQ(read_file(device.path), before);
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(mlabel_of(device.path).value, "DEVICE");
    }
  }
}

// One disk onto drive A: set to the medium, with the built label on PATH.
run_result run_one_disk_on(installed_program& p, const std::string& medium) {
  fs::copy_file(FLOPGEN_LABEL_BINARY, p.commands + "/label");
  run_options options;
  options.arguments = {"a"};
  options.keys = "ey";
  options.environment = {{"FLOPGEN_DRIVE_A", medium}, {"PATH", p.commands}};
  return run_program(p.program, options);
}

TEST(loop_device_use, RunOverADeviceHandsItsLabelTheDevice) {
  if (!can_make_devices()) GTEST_SKIP() << "needs root for a loop device";
  installed_program p;
  p.add({{"ENG/DISK1/A.TXT", "on a device"}});
  std::string backing = p.folder / "backing.img";
  ASSERT_TRUE(make_formatted_image(backing, 1440));
  loop_device device(backing);
  if (device.path.empty()) GTEST_SKIP() << "losetup cannot make a loop device here";
  run_result run = run_one_disk_on(p, device.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, drive_notice(device.path, device_wipe_why("1.44 MB", "")));
  EXPECT_EQ(mlabel_of(device.path).value, "ZU_OR");
  EXPECT_EQ(mtype_of(device.path, "A.TXT").value, "on a device");
}

// The loop device takes every write into the host's buffers; writing them
// back to a full filesystem fails, which only the sync reports.
TEST(loop_device_use, WriteBackFailureOnAFullFilesystemIsNeverDone) {
  if (!can_make_devices()) GTEST_SKIP() << "needs root for a loop device";
  installed_program p;
  p.add({{"ENG/DISK1/BIG.BIN", std::string(600000, 'b')}});
  small_filesystem small(p.folder / "small", 256);
  if (!small.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::string backing = small.folder + "/backing.img";
  // Sparse: only the boot sector, the FATs and the root take room.
  ASSERT_TRUE(make_formatted_image(backing, 1440));
  fill_up(small.folder);
  loop_device device(backing);
  if (device.path.empty()) GTEST_SKIP() << "losetup cannot make a loop device here";
  run_result run = run_one_disk_on(p, device.path);
  EXPECT_EQ(run.status, 1);
  // On a line of its own after "Copying file BIG.BIN", and nothing after.
  EXPECT_EQ(run.err, drive_notice(device.path, device_wipe_why("1.44 MB", "")) + "\n" + write_fault_notice(device.path));
  EXPECT_EQ(run.out.find(message(flopgen::eng_msgs, 10, 1)), std::string::npos) << run.out;
}

// The label goes into the root directory, whose room on the full
// filesystem was given back: its write-back fails.
TEST(loop_device_use, LabelWhoseWriteBackFailsExitsOneWithOneLine) {
  if (!can_make_devices()) GTEST_SKIP() << "needs root for a loop device";
  scratch_folder scratch;
  small_filesystem small(scratch / "small", 256);
  if (!small.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::string backing = small.folder + "/backing.img";
  ASSERT_TRUE(make_formatted_image(backing, 1440));
  // The root of a 1.44M diskette starts at byte 9728; the two pages from
  // 8192 hold it and the blank end of the second FAT, zeros either way.
  ASSERT_EQ(run_tool({"fallocate", "--punch-hole", "--offset", "8192", "--length", "8192", backing}).status, 0);
  fill_up(small.folder);
  loop_device device(backing);
  if (device.path.empty()) GTEST_SKIP() << "losetup cannot make a loop device here";
  tool_options options;
  options.environment = {{"FLOPGEN_DRIVE_A", device.path}};
  tool_run run = run_tool({FLOPGEN_LABEL_BINARY, "A:FULL"}, options);
  EXPECT_EQ(run.status, 1);
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.rfind("label: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// Two device nodes of one device are one diskette: a changer whose second
// name is another node of the first's device refuses it, and the device
// keeps the first disk's files.
TEST(loop_device_use, ChangerWhoseNextNameIsAnotherNodeOfTheSameDeviceRefusesIt) {
  if (!can_make_devices()) GTEST_SKIP() << "needs root for a loop device";
  installed_program p;
  p.add({{"ENG/DISK1/FIRST.TXT", "disk one"}, {"ENG/DISK2/SECOND.TXT", "disk two"}});
  fs::copy_file(FLOPGEN_LABEL_BINARY, p.commands + "/label");
  std::string backing = p.folder / "backing.img";
  ASSERT_TRUE(make_formatted_image(backing, 1440));
  loop_device device(backing);
  if (device.path.empty()) GTEST_SKIP() << "losetup cannot make a loop device here";
  struct stat node {};
  ASSERT_EQ(::stat(device.path.c_str(), &node), 0);
  std::string out = p.folder / "out";
  make_folders(out);
  for (const char* name : {"/DISK1.IMG", "/DISK2.IMG"}) {
    ASSERT_EQ(::mknod((out + name).c_str(), S_IFBLK | 0600, node.st_rdev), 0) << std::strerror(errno);
  }
  run_options options;
  options.arguments = {"a"};
  options.keys = "eyy";
  options.environment = {{"FLOPGEN_DRIVE_A", out + "/DISK%d.IMG"}, {"PATH", p.commands}};
  run_result run = run_program(p.program, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find(message(flopgen::eng_msgs, 10, 1)), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(drive_notice(out + "/DISK2.IMG", "is the same file as " + out +
                                                              "/DISK1.IMG, already used in this run: it is not written")),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(message(flopgen::eng_msgs, 22, 2)), std::string::npos) << run.err;
  EXPECT_EQ(mtype_of(device.path, "FIRST.TXT").value, "disk one");
  EXPECT_FALSE(mtype_of(device.path, "SECOND.TXT").ok());
  EXPECT_TRUE(expect_image_sound(device.path));
}

}  // namespace

}  // namespace flopgen_test
