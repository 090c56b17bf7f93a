// DOS rules of the platform's file services, one helper call per case.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/host/host_calls.h"
#include "tests/fault_host.h"
#include "tests/listing_text.h"
#include "tests/notice_texts.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/scoped_environment.h"
#include "tests/dos_open_flags.h"
#include "platform/services/run_state.h"

// <sys/stat.h> makes these macros for the host's struct stat.
#undef st_atime
#undef st_mtime

namespace flopgen_test {

namespace {

// Drives the DOS-style file calls against real folders in a scratch area: drive A is mapped to one
// folder, while a second folder beside it stands for plain host paths. Tests build files with
// ordinary host calls, act through the flopgen calls, then check the return value, errno and the
// extended DOS code, and often look at the host files again to see what really changed. The drive
// table belongs to the run and not to the fixture, so SetUp maps the drives before a test and
// TearDown closes them after it.
class dos_services : public ::testing::Test {
 protected:
  scoped_environment environment;
  scratch_folder scratch;
  // This and the next initialiser read scratch, so scratch has to stay declared above them:
  // members are initialised in declaration order.
  std::string drive = scratch / "A";
  std::string host_folder = scratch / "host";

  void SetUp() override {
    make_folders(drive);
    make_folders(host_folder);
    // B and C are cleared so that settings from the caller's shell cannot leak in. Later cases
    // count on it: an unmapped B answers 21, not ready, and an unmapped C answers 15, no such
    // drive.
    environment.set("FLOPGEN_DRIVE_A", drive);
    environment.unset("FLOPGEN_DRIVE_B");
    environment.unset("FLOPGEN_DRIVE_C");
  }
  void TearDown() override { flopgen::drives_close(flopgen::the_run().drives); }

  // Gives the code of the latest failure, so call it straight after the call under test; another
  // failing service call in between would replace the answer.
  static int extended_code() {
    flopgen::DOSERROR error;
    return flopgen::_dosexterr(&error);
  }

  // Each entry comes back as its name, a colon, its attribute byte in hex and a space. RO.TXT:21
  // is the archive bit 0x20 plus the read-only bit 0x01, and SUB:10 is the subdirectory bit.
  static std::string listing(const std::string& pattern, unsigned mask) { return listing_text(pattern, mask); }
};

// The mask adds directories and does not filter files: RO.TXT shows up even with mask 0, while SUB
// needs the 0x10 bit, so 0x07 leaves it out and 0x17 brings it in. The dot entries also need 0x10,
// and appear below a root but not in the root of A. Order is by byte value, which puts b.txt after
// SUB.
TEST_F(dos_services, ListingFollowsTheAttributeMaskInNameOrder) {
  write_file(drive + "/b.txt", "b");
  write_file(drive + "/A.TXT", "a");
  write_file(drive + "/RO.TXT", "r");
  ::chmod((drive + "/RO.TXT").c_str(), 0444);
  make_folders(drive + "/SUB");
  write_file(drive + "/SUB/IN.TXT", "in");
  struct mask_case {
    const char* pattern;
    unsigned mask;
    const char* expected;
  };
  const mask_case cases[] = {
      {"A:\\*.*", 0x00, "A.TXT:20 RO.TXT:21 b.txt:20 "},
      {"a:\\*.*", 0x07, "A.TXT:20 RO.TXT:21 b.txt:20 "},
      {"A:\\*.*", 0x17, "A.TXT:20 RO.TXT:21 SUB:10 b.txt:20 "},
      {"A:*.*", 0x10, "A.TXT:20 RO.TXT:21 SUB:10 b.txt:20 "},
      {"A:\\SUB\\*.*", 0x17, ".:10 ..:10 IN.TXT:20 "},
      {"A:\\sub\\*.*", 0x07, "IN.TXT:20 "},
      {"A:\\*.TXT", 0x00, "A.TXT:20 RO.TXT:21 b.txt:20 "},
      {"A:\\R?.*", 0x00, "RO.TXT:21 "},
      {"A:\\*.*", 0x08, "A.TXT:20 RO.TXT:21 b.txt:20 "},
  };
  for (const mask_case& c : cases) {
    EXPECT_EQ(listing(c.pattern, c.mask), c.expected) << c.pattern << " mask " << c.mask;
  }
  EXPECT_EQ(listing(host_folder + "/*.*", 0x10), ".:10 ..:10 ") << "a host directory is a subdirectory";
}

// Keeps two views of one failure: code is the exact DOS error, error_class the coarser errno
// value. Codes 18, 3 and 15 share ENOENT, so errno alone could not tell an empty folder from a
// missing one.
struct end_case {
  const char* name;
  std::string pattern;
  int code;
  int error_class;
};

TEST_F(dos_services, ListingEndsWithTheDosCode) {
  write_file(host_folder + "/PLAIN", "x");
  const end_case cases[] = {
      {"empty drive", "A:\\*.*", 18, ENOENT},
      {"no match", host_folder + "/*.XYZ", 18, ENOENT},
      {"missing directory", "A:\\NONE\\*.*", 3, ENOENT},
      {"file as directory", host_folder + "/PLAIN/*.*", 3, ENOENT},
      {"missing host directory", host_folder + "/none/*.*", 3, ENOENT},
      {"unmapped drive", "C:\\*.*", 15, ENOENT},
      {"drive not ready", "B:\\*.*", 21, EACCES},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.name);
    flopgen::find_t entry;
    // Whatever an unusable drive prints is captured and dropped here; its wording is checked in
    // UnusableDriveIsExplainedOncePerRun.
    capture_output([&] {
      errno = 0;
      // Unlike _sopen, which answers -1, this call returns the DOS code itself, so the same number
      // must come back here and from extended_code.
      EXPECT_EQ(flopgen::_dos_findfirst(c.pattern.c_str(), 0x17, &entry), static_cast<unsigned>(c.code));
      EXPECT_EQ(errno, c.error_class);
      EXPECT_EQ(extended_code(), c.code);
    });
  }
}

struct open_code_case {
  const char* name;
  std::string path;
  int flags;
  int code;
  int error_class;
};

// A missing last name gives code 2 and a missing folder above it gives 3, even when the open asks
// to create the file.
TEST_F(dos_services, OpenFailsWithTheDosCode) {
  write_file(drive + "/RO.TXT", "r");
  ::chmod((drive + "/RO.TXT").c_str(), 0444);
  make_folders(drive + "/SUB");
  const open_code_case cases[] = {
      {"missing file", "A:\\NONE.TXT", o_rdonly, 2, ENOENT},
      {"missing directory", "A:\\NONE\\F.TXT", o_create, 3, ENOENT},
      {"a directory", "A:\\SUB", o_rdonly, 5, EACCES},
      {"read-only file for writing", "A:\\RO.TXT", o_create, 5, EACCES},
      {"unmapped drive", "C:\\F.TXT", o_rdonly, 15, ENOENT},
      {"missing host file", host_folder + "/NONE.TXT", o_rdonly, 2, ENOENT},
  };
  for (const open_code_case& c : cases) {
    errno = 0;
    EXPECT_EQ(flopgen::_sopen(c.path.c_str(), c.flags, sh_denyno, 0x1C0), -1) << c.name;
    EXPECT_EQ(errno, c.error_class) << c.name;
    EXPECT_EQ(extended_code(), c.code) << c.name;
  }
  // The refused open carried the truncate flag, so the old byte still being there shows that the
  // refusal came before anything was cut off.
  EXPECT_EQ(read_file(drive + "/RO.TXT"), "r");
}

// A listing must keep its own place while its entries vanish and another listing runs over the
// same folder. In the first round outer is at A, A is unlinked, and the inner listing starts
// afresh and finds B, which gives A(B). In the last round D is already gone, so the inner call
// finds nothing and D stands without brackets.
TEST_F(dos_services, ListingSurvivesRemovalAndNesting) {
  for (const char* name : {"A", "B", "C", "D"}) write_file(drive + "/" + name, name);
  flopgen::find_t outer;
  flopgen::find_t inner;
  std::string seen;
  for (unsigned r = flopgen::_dos_findfirst("A:\\*.*", 0, &outer); r == 0; r = flopgen::_dos_findnext(&outer)) {
    seen += outer.name;
    ::unlink((drive + "/" + outer.name).c_str());
    // An inner listing of the same directory, abandoned after one entry.
    if (flopgen::_dos_findfirst("A:\\*.*", 0, &inner) == 0) seen += std::string("(") + inner.name + ")";
  }
  EXPECT_EQ(seen, "A(B)B(C)C(D)D");
}

// Symbolic links on the drive are neither followed nor opened. They are listed with attribute 20
// even when they point at a folder, naming one as the file gives EACCES, and going through one as
// a folder gives ENOENT, as if the folder were missing.
TEST_F(dos_services, DriveNeverReachesOutsideItsRoot) {
  write_file(host_folder + "/SECRET.TXT", "outside");
  write_file(drive + "/IN.TXT", "inside");
  ASSERT_EQ(::symlink(host_folder.c_str(), (drive + "/LINKDIR").c_str()), 0);
  ASSERT_EQ(::symlink((host_folder + "/SECRET.TXT").c_str(), (drive + "/LINK.TXT").c_str()), 0);
  EXPECT_EQ(listing("A:\\*.*", 0x17), "IN.TXT:20 LINK.TXT:20 LINKDIR:20 ") << "links are listed as themselves";
  EXPECT_EQ(listing("A:\\LINKDIR\\*.*", 0x17), "");
  // Reads the code left by the listing just above, so no service call may come between the two
  // lines.
  EXPECT_EQ(extended_code(), 3);
  struct open_case {
    const char* path;
    int flags;
    int error_class;
  };
  const open_case cases[] = {
      {"A:\\LINK.TXT", o_create, EACCES},
      {"A:\\LINK.TXT", o_rdonly, EACCES},
      {"A:\\LINKDIR\\SECRET.TXT", o_rdonly, ENOENT},
      {"A:\\LINKDIR\\NEW.TXT", o_create, ENOENT},
  };
  for (const open_case& c : cases) {
    errno = 0;
    EXPECT_EQ(flopgen::_sopen(c.path, c.flags, sh_denyno, 0x1C0), -1) << c.path;
    EXPECT_EQ(errno, c.error_class) << c.path;
  }
  EXPECT_EQ(read_file(host_folder + "/SECRET.TXT"), "outside");
  // NEW.TXT must not have appeared here: a create through LINKDIR has to fail before it makes
  // anything.
  EXPECT_EQ(folder_names(host_folder), std::vector<std::string>{"SECRET.TXT"});
  // ".." stops at the root.
  int handle = flopgen::_sopen("A:\\..\\..\\IN.TXT", o_rdonly, sh_denyno);
  ASSERT_GE(handle, 0);
  char bytes[16] = {};
  // Six of the sixteen bytes are filled, and the zeroed rest of the buffer ends the string for the
  // comparison below.
  EXPECT_EQ(flopgen::_read(handle, bytes, sizeof bytes), 6);
  EXPECT_STREQ(bytes, "inside");
  flopgen::_close(handle);
}

enum change_call { chmod_writable, chmod_read_only, remove_file, remove_directory };

// One call with its expected outcome. On success errno is expected to stay 0 and code is not
// looked at. An empty watched skips the check on the host side.
struct change_case {
  const char* name;
  change_call call;
  std::string path;
  int result;
  int error_class;  // with the extended code, when the call fails
  int code;
  std::string watched;  // a host path, and its permission after (-1: gone)
  int watched_mode;
};

// The permission bit 0x80 decides the read-only state: 0x1C0 holds it and makes the file writable,
// 0x100 lacks it and makes the file read-only.
int change(change_call call, const char* path) {
  switch (call) {
    case chmod_writable: return flopgen::_chmod(path, 0x1C0);
    case chmod_read_only: return flopgen::_chmod(path, 0x100);
    case remove_file: return flopgen::remove(path);
    case remove_directory: return flopgen::_rmdir(path);
  }
  return 0;
}

// Changing the read-only state touches write permission and leaves the other host bits alone: 0444
// becomes 0644 when it is cleared, and 0640 becomes 0440 when it is set. A call on a link reports
// success but must leave the target at 0444.
TEST_F(dos_services, AttributesAndRemovalFollowDosRules) {
  const std::string secret = host_folder + "/SECRET.TXT";
  const change_case cases[] = {
      {"clearing read-only keeps the rest", chmod_writable, "a:\\ro.txt", 0, 0, 0, drive + "/RO.TXT", 0644},
      {"setting read-only keeps the rest", chmod_read_only, "A:\\RW.TXT", 0, 0, 0, drive + "/RW.TXT", 0440},
      {"a directory is made writable", chmod_writable, "A:\\SUB", 0, 0, 0, drive + "/SUB", 0755},
      {"a link's target is left alone", chmod_writable, "A:\\LINK.TXT", 0, 0, 0, secret, 0444},
      {"host file attributes", chmod_writable, secret, -1, EACCES, 5, secret, 0444},
      {"attributes of the root", chmod_writable, "A:\\", -1, EACCES, 5, drive, 0755},
      {"attributes of nothing", chmod_writable, "A:\\NONE.TXT", -1, ENOENT, 2, "", 0},
      {"a read-only file stays", remove_file, "A:\\RO.TXT", -1, EACCES, 5, drive + "/RO.TXT", 0444},
      {"a file goes", remove_file, "A:\\rw.txt", 0, 0, 0, drive + "/RW.TXT", -1},
      {"a link goes, its target stays", remove_file, "A:\\LINK.TXT", 0, 0, 0, drive + "/LINK.TXT", -1},
      {"the target of a removed link", remove_file, "A:\\LINK.TXT", 0, 0, 0, secret, 0444},
      {"a directory is no file", remove_file, "A:\\EMPTY", -1, EACCES, 5, drive + "/EMPTY", 0755},
      {"host files stay", remove_file, secret, -1, EACCES, 5, secret, 0444},
      {"removing nothing", remove_file, "A:\\NONE.TXT", -1, ENOENT, 2, "", 0},
      {"an empty directory goes", remove_directory, "A:\\EMPTY", 0, 0, 0, drive + "/EMPTY", -1},
      {"a directory with contents stays", remove_directory, "A:\\SUB", -1, EACCES, 5, drive + "/SUB/IN.TXT", 0644},
      {"a file is no directory", remove_directory, "A:\\RW.TXT", -1, ENOENT, 3, drive + "/RW.TXT", 0640},
      {"a link to a directory is no directory", remove_directory, "A:\\LINKDIR", -1, ENOENT, 3, secret, 0444},
      {"the root stays", remove_directory, "A:\\", -1, EACCES, 5, drive, 0755},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left SUB read-only, which only root removes from.
    std::error_code ignored;
    std::filesystem::permissions(drive + "/SUB", std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    // Both trees are rebuilt for every row, so a row that removes or changes something cannot
    // affect the next. The permissions are set after the files are written, because SUB at 0555
    // would refuse a new IN.TXT to an ordinary user.
    std::filesystem::remove_all(drive);
    std::filesystem::remove_all(host_folder);
    make_folders(drive + "/EMPTY");
    write_file(drive + "/SUB/IN.TXT", "i");
    write_file(drive + "/RO.TXT", "r");
    write_file(drive + "/RW.TXT", "w");
    write_file(secret, "s");
    ::chmod(drive.c_str(), 0755);
    ::chmod((drive + "/SUB").c_str(), 0555);
    ::chmod((drive + "/SUB/IN.TXT").c_str(), 0644);
    ::chmod((drive + "/EMPTY").c_str(), 0755);
    ::chmod((drive + "/RO.TXT").c_str(), 0444);
    ::chmod((drive + "/RW.TXT").c_str(), 0640);
    ::chmod(secret.c_str(), 0444);
    EXPECT_EQ(::symlink(secret.c_str(), (drive + "/LINK.TXT").c_str()), 0);
    EXPECT_EQ(::symlink(host_folder.c_str(), (drive + "/LINKDIR").c_str()), 0);
    // Reset after the set-up, since host calls made there may leave a value behind and successful
    // rows expect exactly 0.
    errno = 0;
    EXPECT_EQ(change(c.call, c.path.c_str()), c.result);
    EXPECT_EQ(errno, c.error_class);
    if (c.result != 0) {
      EXPECT_EQ(extended_code(), c.code);
    }
    if (!c.watched.empty()) {
      EXPECT_EQ(permission_of(c.watched), c.watched_mode);
    }
  }
}

// Paths without a mapped drive can be read but not changed. The same refusal is expected for a
// file that exists and for one that would be new, so the answer does not depend on what is there.
// Access mode 2 asks for writing and fails, while mode 0 asks for existence and succeeds.
TEST_F(dos_services, HostFilesAreOnlyRead) {
  write_file(host_folder + "/KEEP.TXT", "kept");
  std::string keep = host_folder + "/KEEP.TXT";
  std::string fresh = host_folder + "/NEW.TXT";
  for (const std::string& path : {keep, fresh}) {
    errno = 0;
    EXPECT_EQ(flopgen::_sopen(path.c_str(), o_create, sh_denyno, 0x1C0), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(extended_code(), 5);
  }
  flopgen::utimbuf times{0, 0};
  EXPECT_EQ(flopgen::_utime(keep.c_str(), &times), -1);
  EXPECT_EQ(flopgen::_access(keep.c_str(), 2), -1);
  EXPECT_EQ(flopgen::_access(keep.c_str(), 0), 0);
  EXPECT_EQ(read_file(keep), "kept");
  EXPECT_EQ(folder_names(host_folder), std::vector<std::string>{"KEEP.TXT"});
}

// Each part of a path is tried as spelled before case is ignored, so f.txt and F.TXT stay two
// different files. The spelling f.TXT fits neither exactly, and F.TXT is the expected pick.
// Slashes and backslashes both separate parts, even mixed in one path, as here where the host
// prefix uses slashes.
TEST_F(dos_services, NamesMatchExactlyFirstThenIgnoringCase) {
  make_folders(host_folder + "/disks/Eng/disk1");
  write_file(host_folder + "/disks/Eng/disk1/f.txt", "lower");
  write_file(host_folder + "/disks/Eng/disk1/F.TXT", "upper");
  write_file(host_folder + "/disks/Eng/disk1/g.TXT", "g");
  struct name_case {
    const char* below;
    const char* content;
  };
  const name_case cases[] = {
      {"\\DISKS\\ENG\\DISK1\\f.txt", "lower"},
      {"\\DISKS\\ENG\\DISK1\\F.TXT", "upper"},
      {"/disks/eng/DISK1/f.TXT", "upper"},
      {"\\DISKS\\ENG\\DISK1\\G.txt", "g"},
  };
  for (const name_case& c : cases) {
    std::string path = host_folder + c.below;
    int handle = flopgen::_sopen(path.c_str(), o_rdonly, sh_denyno);
    ASSERT_GE(handle, 0) << c.below;
    char bytes[16] = {};
    // One byte fewer than the buffer is asked for, so a zero always remains to end the string.
    flopgen::_read(handle, bytes, sizeof bytes - 1);
    flopgen::_close(handle);
    EXPECT_STREQ(bytes, c.content) << c.below;
  }
  EXPECT_EQ(flopgen::_access((host_folder + "\\DISKS\\ENG\\DISK2").c_str(), 0), -1);
}

// DOS gives a program twenty handles and five are taken by the standard devices, so files get 5 to
// 19, fifteen in all, and the sixteenth open fails.
TEST_F(dos_services, FifteenFileHandlesThenTooManyOpenFiles) {
  write_file(host_folder + "/F", "f");
  std::string path = host_folder + "/F";
  std::vector<int> handles;
  for (int i = 0; i < 15; ++i) handles.push_back(flopgen::_sopen(path.c_str(), o_rdonly, sh_denyno));
  EXPECT_EQ(handles.front(), 5);
  EXPECT_EQ(handles.back(), 19);
  errno = 0;
  EXPECT_EQ(flopgen::_sopen(path.c_str(), o_rdonly, sh_denyno), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(extended_code(), 4);
  // The entry at index 3 is handle 5 + 3 = 8. After it is closed, the next open must give 8 again
  // and not a number past 19.
  EXPECT_EQ(flopgen::_close(handles[3]), 0);
  EXPECT_EQ(flopgen::_sopen(path.c_str(), o_rdonly, sh_denyno), 8) << "the lowest free handle";
  // Handle 8 was opened again above, so this loop closes it properly; the further close below is
  // then the one that must fail with EBADF.
  for (int handle : handles) flopgen::_close(handle);
  errno = 0;
  EXPECT_EQ(flopgen::_close(8), -1) << "closed twice";
  EXPECT_EQ(errno, EBADF);
}

TEST_F(dos_services, BadHandlesAndReadOnlyHandles) {
  write_file(drive + "/F", "f");
  int handle = flopgen::_sopen("A:\\F", o_rdonly, sh_denyno);
  char byte = 'x';
  errno = 0;
  EXPECT_EQ(flopgen::_write(handle, &byte, 1), -1) << "written through a read-only handle";
  EXPECT_EQ(errno, EBADF);
  flopgen::_close(handle);
  // Covers numbers below and above the file range, standard handles, and the handle closed one
  // line earlier, which must not go on working as a stale number.
  for (int bad : {-1, 0, 1, 2, 4, 20, handle}) {
    errno = 0;
    EXPECT_EQ(flopgen::_read(bad, &byte, 1), -1) << bad;
    EXPECT_EQ(errno, EBADF) << bad;
  }
}

// The odd starting value of errno must survive the whole chain, since a service that clears or
// sets it on success would change 12345. The calls build on each other: the create empties F, four
// bytes are written, and _stat then sees size 4.
TEST_F(dos_services, SucceedingCallsLeaveErrnoAlone) {
  write_file(drive + "/F", "f");
  errno = 12345;
  flopgen::find_t entry;
  EXPECT_EQ(flopgen::_dos_findfirst("A:\\*.*", 0, &entry), 0u);
  EXPECT_EQ(flopgen::_access("A:\\F", 0), 0);
  int handle = flopgen::_sopen("A:\\F", o_create, sh_denyno, 0x1C0);
  EXPECT_EQ(flopgen::_write(handle, "data", 4), 4);
  EXPECT_EQ(flopgen::_close(handle), 0);
  // The struct keyword is needed because a function of the same name hides the type.
  struct flopgen::_stat status;
  EXPECT_EQ(flopgen::_stat("A:\\F", &status), 0);
  EXPECT_EQ(status.st_atime, status.st_mtime);
  EXPECT_EQ(status.st_size, 4);
  EXPECT_EQ(errno, 12345);
}

// D points at an image in a missing folder, E at a device that does not exist. Both are tried
// three times and fail each time with 21, yet the error output holds one line for each, in the
// order of first use.
TEST_F(dos_services, UnusableDriveIsExplainedOncePerRun) {
  environment.set("FLOPGEN_DRIVE_D", drive + "/missing/A.IMG");
  environment.set("FLOPGEN_DRIVE_E", "/dev/flopgen-no-such-device");
  captured_output output = capture_output([] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(flopgen::_access("D:\\X", 0), -1);
      EXPECT_EQ(extended_code(), 21);
      EXPECT_EQ(flopgen::_access("E:\\X", 0), -1);
      EXPECT_EQ(extended_code(), 21);
    }
  });
  EXPECT_EQ(output.err, drive_line("flopgen", 'D', drive + "/missing/A.IMG", folder_missing_why) + "\n" +
                            drive_line("flopgen", 'E', "/dev/flopgen-no-such-device", no_such_device_why) + "\n");
  // A failed attempt must not leave an ordinary file where the device was expected.
  EXPECT_FALSE(std::filesystem::exists("/dev/flopgen-no-such-device"));
}

// A plain read-only open of a FIFO waits until someone opens it for writing. Nobody does here, so
// a service that simply opened it would hang the test instead of failing it.
TEST_F(dos_services, FifoIsNoFileAndNeverBlocks) {
  ASSERT_EQ(::mkfifo((host_folder + "/PIPE").c_str(), 0600), 0);
  errno = 0;
  EXPECT_EQ(flopgen::_sopen((host_folder + "/PIPE").c_str(), o_rdonly, sh_denyno), -1);
  EXPECT_EQ(errno, EACCES);
}

// Uses lstat, so a symbolic link would be counted itself and not its target. A missing name gives
// -1, which the tables use to mean gone.
long long link_count_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_nlink) : -1;
}

long long host_mtime_of(const std::string& path) {
  // Here stat is the host's own struct; its seconds are read through st_mtim because the st_mtime
  // macro was removed above.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtim.tv_sec) : -1;
}

std::string why_unreachable(const std::string& file, const char* what) {
  return "flopgen: host file '" + file + "' has " + what + " in its name, which no DOS path can hold\n";
}

TEST_F(dos_services, NamesHoldingABackslashAreListedAsNoPathAndExplainedOnce) {
  struct shown_case {
    const char* host_name;
    const char* shown;
    const char* what;
  };
  const shown_case cases[] = {
      {"..\\..\\SECRET.TXT", "..?..?SECRET.TXT", "a backslash"}, {"a\\..\\..\\x", "a?..?..?x", "a backslash"},
      {"\\etc\\passwd", "?etc?passwd", "a backslash"},          {"..\\", "..?", "a backslash"},
      {"\\..", "?..", "a backslash"},                            {"A:\\x", "A:?x", "a backslash"},
      {"W*.TXT", "W*.TXT", "a wildcard"},
  };
  for (const std::string& folder : {host_folder, drive}) {
    for (const shown_case& c : cases) write_file(folder + "/" + c.host_name, "hostile");
  }
  std::string host_expected;
  std::string host_explained;
  std::string drive_explained;
  std::vector<std::string> sorted;
  for (const shown_case& c : cases) sorted.push_back(c.host_name);
  // Sorted by the real host names, not by the names shown, and the loop below then looks up the
  // row for each, so the expected listing and notices come out in listing order.
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) {
    for (const shown_case& c : cases) {
      if (name != c.host_name) continue;
      host_expected += std::string(c.shown) + ":20 ";
      host_explained += why_unreachable(host_folder + "/" + name, c.what);
      drive_explained += why_unreachable(drive + "/" + name, c.what);
    }
  }
  captured_output output = capture_output([&] {
    // The second pass must list the same entries and add no notice. The host folder is listed
    // first, which is why its notices come before those for the drive.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(listing(host_folder + "/*.*", 0), host_expected);
      EXPECT_EQ(listing("A:\\*.*", 0), host_expected);
    }
  });
  EXPECT_EQ(output.err, host_explained + drive_explained);
}

// A name holding a wildcard names nothing, even where a host entry is
// called exactly that: DOS refuses it before any look-up.
TEST_F(dos_services, WildcardsInPathsAreRefusedNotLookedUp) {
  write_file(drive + "/W?.TXT", "drive");
  write_file(drive + "/D*/IN.TXT", "in");
  write_file(host_folder + "/W?.TXT", "host");
  ::chmod((drive + "/W?.TXT").c_str(), 0444);
  flopgen::utimbuf times{0, 0};
  struct flopgen::_stat status;
  // The calls are held as std::function because some lambdas capture status or times, which a
  // plain function pointer cannot do.
  struct wildcard_case {
    const char* name;
    std::string path;
    std::function<int(const char*)> call;
    int code;
  };
  const wildcard_case cases[] = {
      {"open", "A:\\W?.TXT", [](const char* p) { return flopgen::_sopen(p, o_rdonly, sh_denyno); }, 2},
      {"open a host file", host_folder + "/W?.TXT",
       [](const char* p) { return flopgen::_sopen(p, o_rdonly, sh_denyno); }, 2},
      {"create", "A:\\NEW?.TXT", [](const char* p) { return flopgen::_sopen(p, o_create, sh_denyno, 0x1C0); }, 2},
      {"open inside", "A:\\D*\\IN.TXT", [](const char* p) { return flopgen::_sopen(p, o_rdonly, sh_denyno); },
       3},
      {"access", "A:\\W?.TXT", [](const char* p) { return flopgen::_access(p, 0); }, 2},
      {"access a host file", host_folder + "/W?.TXT", [](const char* p) { return flopgen::_access(p, 0); }, 2},
      {"stat", "A:\\W?.TXT", [&](const char* p) { return flopgen::_stat(p, &status); }, 2},
      {"stat a host file", host_folder + "/W?.TXT", [&](const char* p) { return flopgen::_stat(p, &status); }, 2},
      {"chmod", "A:\\W?.TXT", [](const char* p) { return flopgen::_chmod(p, 0x1C0); }, 2},
      {"utime", "A:\\W?.TXT", [&](const char* p) { return flopgen::_utime(p, &times); }, 2},
      {"remove", "A:\\W?.TXT", [](const char* p) { return flopgen::remove(p); }, 2},
      {"rmdir", "A:\\D*", [](const char* p) { return flopgen::_rmdir(p); }, 2},
      {"list inside", "A:\\D*\\*.*",
       [](const char* p) {
         flopgen::find_t entry;
         // This call returns a DOS code instead of -1, so it is turned into the result the shared
         // check expects.
         return flopgen::_dos_findfirst(p, 0x17, &entry) == 0 ? 0 : -1;
       },
       3},
  };
  // A wildcard in the last part gives 2, file not found; one in a folder part, as in D*\IN.TXT,
  // gives 3, path not found.
  for (const wildcard_case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(c.call(c.path.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(extended_code(), c.code);
  }
  EXPECT_EQ(permission_of(drive + "/W?.TXT"), 0444);
  // The _utime row asked for time 0, so any other value shows that the stamp never reached the
  // file.
  EXPECT_NE(host_mtime_of(drive + "/W?.TXT"), 0);
  EXPECT_EQ(folder_names(drive), (std::vector<std::string>{"D*", "W?.TXT"}));
  EXPECT_EQ(read_file(drive + "/D*/IN.TXT"), "in");
}

// OUT.TXT outside the drive is also the drive's L.TXT.
enum linked_call { chmod_read_only_linked, chmod_writable_linked, utime_linked, update_linked, append_linked,
                   truncate_linked, read_linked, remove_linked };

struct linked_case {
  const char* name;
  linked_call call;
  int outside_mode;
  int result;             // 0, or -1 with access denied
  const char* on_drive;   // what L.TXT holds after, null when gone
  long long drive_links;  // L.TXT's link count after
};

// Answers 0 when the call did its full work, -1 when it was refused, and -2 when it went through
// with wrong bytes or counts, so a half success cannot pass for either expected result. The flags
// are picked before the switch but matter just for the three writing calls that end in the default
// branch.
int act_on_link(linked_call call) {
  flopgen::utimbuf times{12345, 12345};
  int flags = call == update_linked ? o_rdwr : call == append_linked ? o_append_wronly : o_trunc_wronly;
  switch (call) {
    case chmod_read_only_linked: return flopgen::_chmod("A:\\L.TXT", 0x100);
    case chmod_writable_linked: return flopgen::_chmod("A:\\L.TXT", 0x1C0);
    case utime_linked: return flopgen::_utime("A:\\L.TXT", &times);
    case remove_linked: return flopgen::remove("A:\\L.TXT");
    case read_linked: {
      int handle = flopgen::_sopen("A:\\L.TXT", o_rdonly, sh_denyno);
      char bytes[16] = {};
      int count = flopgen::_read(handle, bytes, sizeof bytes);
      flopgen::_close(handle);
      return count == 7 && std::strcmp(bytes, "outside") == 0 ? 0 : -2;
    }
    default: {
      int handle = flopgen::_sopen("A:\\L.TXT", flags, sh_denyno, 0x1C0);
      // Leaves before any write or close, so errno and the extended code are still those of the
      // failed open when the test reads them.
      if (handle < 0) return -1;
      int written = flopgen::_write(handle, "NEW", 3);
      return flopgen::_close(handle) == 0 && written == 3 ? 0 : -2;
    }
  }
}

// Attribute and time changes on a shared file are refused, while writes first give the drive a
// copy of its own. Updating puts NEW over the first three bytes of the copied text, giving
// NEWside; appending gives outsideNEW; truncating leaves NEW. In every row the outside file keeps
// its bytes, mode and time.
TEST_F(dos_services, FileWithOtherLinksIsNeverChangedInPlace) {
  const std::string outside = host_folder + "/OUT.TXT";
  const linked_case cases[] = {
      {"setting read-only", chmod_read_only_linked, 0644, -1, "outside", 2},
      {"clearing read-only", chmod_writable_linked, 0444, -1, "outside", 2},
      {"stamping", utime_linked, 0644, -1, "outside", 2},
      {"updating keeps the bytes in a file of its own", update_linked, 0644, 0, "NEWside", 1},
      {"appending", append_linked, 0644, 0, "outsideNEW", 1},
      {"truncating", truncate_linked, 0644, 0, "NEW", 1},
      {"reading", read_linked, 0644, 0, "outside", 2},
      {"removing takes the name only", remove_linked, 0644, 0, nullptr, -1},
  };
  for (const linked_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left SUB read-only, which only root removes from.
    std::error_code ignored;
    std::filesystem::permissions(drive + "/SUB", std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(drive);
    std::filesystem::remove_all(host_folder);
    make_folders(drive);
    write_file(outside, "outside");
    ::chmod(outside.c_str(), static_cast<mode_t>(c.outside_mode));
    // A fixed old time makes any later write or stamp on the outside file visible. It is set after
    // the file is written, as writing would move it, and before the link is made, which leaves the
    // modification time alone.
    struct timespec stamp[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, outside.c_str(), stamp, 0);
    ASSERT_EQ(::link(outside.c_str(), (drive + "/L.TXT").c_str()), 0);
    errno = 0;
    EXPECT_EQ(act_on_link(c.call), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, EACCES);
      EXPECT_EQ(extended_code(), 5);
    }
    EXPECT_EQ(read_file(outside), "outside");
    EXPECT_EQ(permission_of(outside), c.outside_mode);
    EXPECT_EQ(host_mtime_of(outside), 1'000'000'000);
    EXPECT_EQ(link_count_of(outside), c.drive_links == 2 ? 2 : 1);
    if (c.on_drive != nullptr) {
      EXPECT_EQ(read_file(drive + "/L.TXT"), c.on_drive);
    }
    EXPECT_EQ(link_count_of(drive + "/L.TXT"), c.drive_links);
  }
}

// Between the look-up and the open, L.TXT is made a link to OUT.TXT.
std::string swapped_name;
std::string swapped_in;

// Stands in for the host's open_at and makes the swap at the last moment: the first open for
// writing whose name matches finds L.TXT already replaced by a link to the outside file. Opens for
// reading and other names pass straight through.
int open_after_swap(int dir_fd, const char* name, int flags, int permission) {
  if (!swapped_name.empty() && (flags & flopgen::host_open_write) != 0 &&
      std::strcmp(name, std::filesystem::path(swapped_name).filename().c_str()) == 0) {
    ::unlink(swapped_name.c_str());
    // ADD_FAILURE is used because the fatal ASSERT macros work only in functions that return void.
    if (::link(swapped_in.c_str(), swapped_name.c_str()) != 0) ADD_FAILURE() << "no link made to swap in";
    // Emptying the name lets the swap happen once, so a later open of the same name is left alone,
    // and it also tells the test that the swap took place.
    swapped_name.clear();
  }
  return flopgen::real_host_calls.open_at(dir_fd, name, flags, permission);
}

// At look-up L.TXT has one link and holds mine; by the time it is opened it is the outside file
// with two. Checking the name beforehand would miss that, so the count has to come from the opened
// file. Without truncation the drive ends up with NEWside, which shows that the copy was taken
// from the file really opened.
TEST_F(dos_services, LinksAreCountedOnTheFileOpenedNotOnTheNameLookedUp) {
  const std::string outside = host_folder + "/OUT.TXT";
  for (int flags : {o_create | 0x0200, o_rdwr}) {
    SCOPED_TRACE(flags);
    write_file(outside, "outside");
    write_file(drive + "/L.TXT", "mine");
    flopgen::host_call_table swapping = flopgen::real_host_calls;
    swapping.open_at = open_after_swap;
    swapped_name = drive + "/L.TXT";
    swapped_in = outside;
    flopgen::host = &swapping;
    int handle = flopgen::_sopen("A:\\L.TXT", flags, sh_denyno, 0x1C0);
    int written = flopgen::_write(handle, "NEW", 3);
    int closed = flopgen::_close(handle);
    // The table is a local, so the shared pointer must go back before the loop body ends; nothing
    // between setting and restoring it may leave early.
    flopgen::host = &flopgen::real_host_calls;
    EXPECT_TRUE(swapped_name.empty()) << "the swap never happened";
    EXPECT_EQ(written, 3);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(read_file(outside), "outside");
    EXPECT_EQ(link_count_of(outside), 1);
    EXPECT_EQ(read_file(drive + "/L.TXT"), (flags & 0x0200) != 0 ? "NEW" : "NEWside");
  }
}

// Replacing a shared file takes three steps: the name is removed, a new file is made, and the old
// bytes are carried over. If the first step fails the link is still there; if a later one fails
// L.TXT is gone from the drive, with no partial file left. The outside file stays whole in all
// three rows.
TEST_F(dos_services, LinkThatCannotBeReplacedFailsTheOpenAndStaysAsItWas) {
  const std::string outside = host_folder + "/OUT.TXT";
  struct replace_case {
    const char* name;
    fault_plan fault;
    int flags;
    long long drive_links;  // L.TXT after: still the link, or gone
  };
  const replace_case cases[] = {
      {"name cannot go", fails(fault_unlink_at, EACCES), o_trunc_wronly, 2},
      {"new file cannot be made", fails(fault_open_at, EACCES).naming("L.TXT").on_call(2), o_trunc_wronly, -1},
      {"bytes cannot be carried over", fails(fault_write_at, EIO), o_rdwr, -1},
  };
  for (const replace_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left SUB read-only, which only root removes from.
    std::error_code ignored;
    std::filesystem::permissions(drive + "/SUB", std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(drive);
    std::filesystem::remove_all(host_folder);
    make_folders(drive);
    write_file(outside, "outside");
    ASSERT_EQ(::link(outside.c_str(), (drive + "/L.TXT").c_str()), 0);
    {
      // The inner block ends the guard's life before the checks below and before the next row's
      // set-up, which need the host calls to work normally.
      fault_guard fault(c.fault);
      EXPECT_EQ(flopgen::_sopen("A:\\L.TXT", c.flags, sh_denyno, 0x1C0), -1);
    }
    EXPECT_EQ(read_file(outside), "outside");
    EXPECT_EQ(link_count_of(drive + "/L.TXT"), c.drive_links);
    EXPECT_EQ(folder_names(drive).size(), c.drive_links == 2 ? 1u : 0u) << "no half-made file";
  }
}

}  // namespace

}  // namespace flopgen_test
