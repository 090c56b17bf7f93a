// What a drive does with the medium a real machine may hold: no diskette,
// a write-protected one, one that cannot be read, one swapped while the
// program waits, and a write that the medium does not hold when read back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/case_names.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/image_as_device.h"
#include "tests/image_on_drive_a.h"
#include "tests/loop_device.h"
#include "tests/notice_texts.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/dos_open_flags.h"
#include "tests/scoped_environment.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

constexpr int code_write_protect = 19;
constexpr int code_not_ready = 21;

enum class outcome { written, not_ready, write_protected, write_fault };

// One file made on A: and written out, as a run does before it starts LABEL.
struct attempt {
  int refused_code = 0;  // the DOS error of a create that failed
  captured_output output;
  int closed = 0;        // what letting go of the drives gave
  std::vector<medium_read> read_back;
};

attempt make_a_file() {
  attempt a;
  a.output = capture_output([&a] {
    int handle = flopgen::_sopen("A:\\PROBE.TXT", o_create, sh_denyno, s_iwrite);
    if (handle < 0) {
      a.refused_code = extended_code();
    } else {
      flopgen::_write(handle, "probe", 5);
      flopgen::_close(handle);
      flopgen::drives_write_out(flopgen::the_run().drives);
    }
    a.closed = flopgen::drives_close(flopgen::the_run().drives);
  });
  a.read_back = logged_read_backs();
  return a;
}

void expect_outcome(const attempt& a, outcome expected, const std::string& medium, const std::string& why,
                    const std::string& before) {
  switch (expected) {
    case outcome::written:
      EXPECT_EQ(a.refused_code, 0);
      EXPECT_EQ(a.output.err, "");
      EXPECT_EQ(a.closed, 0);
      EXPECT_EQ(mtype_of(medium, "PROBE.TXT").value, "probe");
      break;
    case outcome::not_ready:
    case outcome::write_protected:
      EXPECT_EQ(a.refused_code, expected == outcome::not_ready ? code_not_ready : code_write_protect);
      EXPECT_EQ(a.output.err, drive_notice(medium, why));
      EXPECT_TRUE(read_file(medium) == before) << "the medium was changed";
      break;
    case outcome::write_fault:
      EXPECT_EQ(a.refused_code, 0);
      EXPECT_EQ(a.output.err, write_fault_notice(medium));
      EXPECT_EQ(a.closed, -1);
      break;
  }
}

struct condition_case {
  const char* what;
  bool device;
  const char* verify;  // FLOPGEN_VERIFY, or null for none
  std::vector<fault_plan> faults;
  outcome expected;
  const char* why;  // the drive's notice, where one is expected
  bool read_back;   // whether what was written is read from the medium
};

void PrintTo(const condition_case& c, std::ostream* os) { *os << c.what; }

class drive_condition : public image_on_drive_a, public ::testing::WithParamInterface<condition_case> {};

// The name of the group that owns path.
std::string group_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  struct group* entry = ::getgrgid(st.st_gid);
  return entry != nullptr ? entry->gr_name : "";
}

// Faults a loop device cannot make, through the host's table, on an image
// the drives take for a block device where the case says so.
TEST_P(drive_condition, IsReportedAsDosReportsIt) {
  const condition_case& c = GetParam();
  ASSERT_TRUE(make_formatted_image(image, 1440));
  std::string before = read_file(image);
  if (c.verify != nullptr) environment.set("FLOPGEN_VERIFY", c.verify);
  // As a floppy device is, readable and writable by its group.
  ::chmod(image.c_str(), 0660);
  std::string why = c.why;
  for (std::size_t at; (at = why.find("{group}")) != std::string::npos;) why.replace(at, 7, group_of(image));
  std::vector<fault_plan> faults = c.faults;
  for (fault_plan& fault : faults) {
    if (fault.name == "{image}") fault.name = image;
  }
  attempt a;
  {
    fault_guard guard(faults);
    image_as_device as_device(c.device ? image : std::string());
    a = make_a_file();
  }
  expect_outcome(a, c.expected, image, why, before);
  EXPECT_EQ(!a.read_back.empty(), c.read_back);
  EXPECT_TRUE(expect_image_sound(image));
}

const fault_plan read_back_differs = fails(fault_read_from_medium, 0).corrupting().once_written();

// Every open of the medium fails: for writing, then for reading alone.
// "{image}" stands for the test's image.
fault_plan refused_open(int error) { return fails(fault_open_at, error).naming("{image}").from_then_on(); }

INSTANTIATE_TEST_SUITE_P(
    table, drive_condition,
    ::testing::Values(
        condition_case{"no diskette at the open", true, nullptr, {fails(fault_open_at, ENOMEDIUM)},
                       outcome::not_ready, no_diskette_why, false},
        condition_case{"no diskette at the first read", true, nullptr, {fails(fault_read_from_medium, ENOMEDIUM)},
                       outcome::not_ready, no_diskette_why, false},
        // A bad sector stays bad: every read that takes it in fails.
        condition_case{"boot sector unreadable", true, nullptr, {fails(fault_read_from_medium, EIO).covering(0).from_then_on()},
                       outcome::not_ready, "cannot be used: it cannot be read (Input/output error)", false},
        condition_case{"first FAT unreadable", true, nullptr,
                       {fails(fault_read_from_medium, EIO).covering(512).from_then_on()}, outcome::not_ready,
                       "cannot be used: its FAT copy 1 cannot be read", false},
        // The boot sector is still read alone: the volume is found, and its damage said.
        condition_case{"a later FAT sector unreadable", true, "off",
                       {fails(fault_read_from_medium, EIO).covering(5 * 512).from_then_on()}, outcome::write_protected,
                       "is damaged (its FAT sector 5 cannot be read): it is not written; mend it with fsck.fat -a, or "
                       "format it",
                       false},
        condition_case{"device refuses writing (EROFS)", true, nullptr, {fails(fault_write_at, EROFS)},
                       outcome::write_protected, refuses_writing_why, false},
        condition_case{"device refuses writing (EPERM)", true, nullptr, {fails(fault_write_at, EPERM)},
                       outcome::write_protected, refuses_writing_why, false},
        condition_case{"device verified by default", true, nullptr, {}, outcome::written, "", true},
        condition_case{"device, read-back differs", true, nullptr, {read_back_differs}, outcome::write_fault, "", true},
        condition_case{"device, read-back fails", true, nullptr, {fails(fault_read_from_medium, EIO).once_written()},
                       outcome::write_fault, "", true},
        condition_case{"device, verify off", true, "off", {read_back_differs}, outcome::written, "", false},
        condition_case{"image not verified by default", false, nullptr, {read_back_differs}, outcome::written, "",
                       false},
        condition_case{"image, verify on, read-back differs", false, "on", {read_back_differs}, outcome::write_fault,
                       "", true},
        condition_case{"image, verify ON", false, "ON", {}, outcome::written, "", true},
        condition_case{"verify neither on nor off", true, "yes", {}, outcome::not_ready,
                       "cannot be used: FLOPGEN_VERIFY must be on or off", false},
        // The operator who is not in the device's group: the host's reason and the group to join.
        condition_case{"device refused to this user", true, nullptr, {refused_open(EACCES)}, outcome::not_ready,
                       "cannot be used: it cannot be opened (Permission denied): its group {group} may use it; join "
                       "that group (sudo adduser $USER {group}) and log in again",
                       false},
        condition_case{"image refused to this user", false, nullptr, {refused_open(EACCES)}, outcome::not_ready,
                       "cannot be used: it cannot be opened (Permission denied)", false},
        condition_case{"device that cannot be opened", true, nullptr, {refused_open(EIO)}, outcome::not_ready,
                       "cannot be used: it cannot be opened (Input/output error)", false}),
    name_of_case<condition_case>);

class verified_writes : public image_on_drive_a {};

// Each write is read back once, the same bytes at the same place: no more
// is read than was written.
TEST_F(verified_writes, EachWriteIsReadBackOnceAndNothingElse) {
  ASSERT_TRUE(make_formatted_image(image, 1440));
  std::vector<positioned_write> writes;
  attempt a;
  {
    fault_guard logging;
    image_as_device as_device(image);
    a = make_a_file();
    for (const positioned_write& w : logged_positioned_writes()) {
      if (!w.bytes.empty()) writes.push_back(w);
    }
  }
  EXPECT_EQ(a.output.err, "");
  ASSERT_FALSE(writes.empty());
  ASSERT_EQ(a.read_back.size(), writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(a.read_back[i].offset, writes[i].offset) << "write " << i;
    EXPECT_EQ(a.read_back[i].count, writes[i].bytes.size()) << "write " << i;
  }
}

struct blank_case {
  const char* what;
  std::vector<fault_plan> faults;
  bool made;
  std::size_t reads;  // of the medium, up to the one that differed
};

class verified_blank : public image_on_drive_a {};

// A blank image made where verifying is asked for has its tables and root,
// then its boot sector read back; one that reads back wrong is never put
// in place, as no failed blank is.
TEST_F(verified_blank, IsReadBackAndNotPutInPlaceWhenItDiffers) {
  environment.set("FLOPGEN_VERIFY", "on");
  const blank_case cases[] = {
      {"reads back as written", {}, true, 2},
      {"tables read back wrong", {read_back_differs}, false, 1},
      {"boot sector reads back wrong", {read_back_differs.on_call(2)}, false, 2},
  };
  for (const blank_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<medium_read> reads;
    captured_output output;
    {
      fault_guard guard(c.faults);
      output = capture_output([] {
        flopgen::_access("A:\\", 0);
        flopgen::drives_close(flopgen::the_run().drives);
      });
      reads = logged_medium_reads();
    }
    ASSERT_EQ(reads.size(), c.reads);
    EXPECT_EQ(reads[0].offset, 512);
    EXPECT_EQ(reads.back().offset, c.reads == 2 ? 0 : 512);
    if (c.made) {
      EXPECT_EQ(output.err, "");
      EXPECT_TRUE(expect_image_sound(image));
    } else {
      EXPECT_EQ(output.err, drive_notice(image, blank_unwritable_why));
      EXPECT_EQ(folder_names(scratch.path), std::vector<std::string>{});
    }
    std::remove(image.c_str());
  }
}

// ---- loop devices (root only) ----

struct loop_case {
  const char* what;
  const char* backing_kilobytes;  // null: a file that holds nothing
  bool read_only;
  outcome expected;
  const char* why;
};

void PrintTo(const loop_case& c, std::ostream* os) { *os << c.what; }

class loop_condition : public ::testing::TestWithParam<loop_case> {};

// The kernel's own conditions: a device with no medium behind it, one that
// opens for writing but refuses each write, and one that takes them.
TEST_P(loop_condition, IsReportedAsDosReportsIt) {
  if (!can_make_devices()) GTEST_SKIP() << "needs root for a loop device";
  const loop_case& c = GetParam();
  scratch_folder scratch;
  std::string backing = scratch / "backing.img";
  if (c.backing_kilobytes != nullptr) {
    ASSERT_TRUE(make_formatted_image(backing, std::atoi(c.backing_kilobytes)));
  } else {
    write_file(backing, "");
  }
  std::string before = read_file(backing);
  loop_device device(backing, c.read_only);
  if (device.path.empty()) GTEST_SKIP() << "losetup cannot make a loop device here";
  attempt a;
  {
    scoped_environment environment;
    environment.set("FLOPGEN_DRIVE_A", device.path);
    fault_guard logging;
    a = make_a_file();
  }
  expect_outcome(a, c.expected, device.path, c.why, before);
  EXPECT_EQ(!a.read_back.empty(), c.expected == outcome::written);
  if (c.read_only) {
    EXPECT_TRUE(read_file(backing) == before) << "the backing file was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    table, loop_condition,
    ::testing::Values(
        loop_case{"holds_nothing", nullptr, false, outcome::not_ready, no_diskette_why},
        loop_case{"write_protected", "1440", true, outcome::write_protected,
                  refuses_writing_why},
        loop_case{"writable_and_verified", "1440", false, outcome::written, ""}),
    [](const ::testing::TestParamInfo<loop_case>& test) { return std::string(test.param.what); });

TEST(device_conditions, LabelOnAWriteProtectedDeviceSaysSoOnceAndChangesNothing) {
  if (!can_make_devices()) GTEST_SKIP() << "needs root for a loop device";
  scratch_folder scratch;
  std::string backing = scratch / "backing.img";
  ASSERT_TRUE(make_formatted_image(backing, 1440));
  std::string before = read_file(backing);
  loop_device device(backing, true);
  if (device.path.empty()) GTEST_SKIP() << "losetup cannot make a loop device here";
  tool_options options;
  options.environment = {{"FLOPGEN_DRIVE_A", device.path}};
  tool_run run = run_tool({FLOPGEN_LABEL_BINARY, "A:ZU_OR"}, options);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err, label_notice(device.path, refuses_writing_why));
  EXPECT_TRUE(read_file(backing) == before) << "the diskette was changed";
}

std::string read_through_drive(const char* path) {
  int handle = flopgen::_sopen(path, o_rdonly, sh_denyno);
  if (handle < 0) return "<cannot open>";
  char buffer[64];
  int n = flopgen::_read(handle, buffer, sizeof buffer);
  flopgen::_close(handle);
  return n < 0 ? "<cannot read>" : std::string(buffer, static_cast<std::size_t>(n));
}

// The host keeps what it read of a device; a diskette swapped behind its
// back, with the serial of the last, must still be read as it is.
TEST(device_conditions, DisketteSwappedWhileWaitingIsReadAfreshEvenWithTheSameSerial) {
  if (!can_make_devices()) GTEST_SKIP() << "needs root for a loop device";
  scratch_folder scratch;
  std::string backing = scratch / "backing.img";
  std::string second = scratch / "second.img";
  write_file(scratch / "first.txt", "first");
  write_file(scratch / "second.txt", "second");
  for (const auto& [image, file] : {std::pair{backing, std::string("FIRST.TXT")}, {second, "SECOND.TXT"}}) {
    ASSERT_TRUE(make_formatted_image(image, 1440, {"-i", "1234ABCD"}));
    std::string source = scratch / (file == "FIRST.TXT" ? "first.txt" : "second.txt");
    ASSERT_EQ(run_tool({"mcopy", "-i", image, source, "::" + file}).status, 0);
  }
  loop_device device(backing);
  if (device.path.empty()) GTEST_SKIP() << "losetup cannot make a loop device here";
  // Another opener, as a desktop's disk watcher is, keeps the host's copy
  // of the device alive when the program lets go of it.
  int watcher = ::open(device.path.c_str(), O_RDONLY);
  ASSERT_GE(watcher, 0);
  scoped_environment environment;
  environment.set("FLOPGEN_DRIVE_A", device.path);
  captured_output output = capture_output([&] {
    EXPECT_EQ(read_through_drive("A:\\FIRST.TXT"), "first");
    flopgen::drives_key_wait(flopgen::the_run().drives);
    // Swapped beneath the device, as a drive's door changes it.
    write_file(backing, read_file(second));
    EXPECT_EQ(read_through_drive("A:\\SECOND.TXT"), "second");
    EXPECT_EQ(flopgen::_access("A:\\FIRST.TXT", 0), -1);
    flopgen::drives_close(flopgen::the_run().drives);
  });
  ::close(watcher);
  EXPECT_EQ(output.err, "");
}

}  // namespace

}  // namespace flopgen_test
