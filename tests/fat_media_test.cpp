// Media as the drives find them: blank images made whole or not at all,
// volumes refused when their tables say nothing, and changer values.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/fat/fat_services.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/image_as_device.h"
#include "tests/image_on_drive_a.h"
#include "tests/notice_texts.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/dos_open_flags.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

constexpr int not_ready = 21;
constexpr std::size_t blank_bytes = 1474560;

class fat_media : public image_on_drive_a {
 protected:
  // A file written through the drive and read back after closing, by
  // mtools, or by the drive itself where mtools is stricter than DOS.
  ::testing::AssertionResult drive_takes_a_file(bool read_by_mtools = true) {
    int handle = flopgen::_sopen("A:\\PROBE.TXT", o_create, sh_denyno, s_iwrite);
    if (handle < 0) return ::testing::AssertionFailure() << "cannot create A:\\PROBE.TXT";
    bool written = flopgen::_write(handle, "probe", 5) == 5;
    bool closed = flopgen::_close(handle) == 0;
    flopgen::drives_close(flopgen::the_run().drives);
    if (!written || !closed) return ::testing::AssertionFailure() << "the write or the close failed";
    std::string bytes = read_by_mtools ? mtype_of(image, "PROBE.TXT").value : read_back("A:\\PROBE.TXT");
    if (bytes != "probe") return ::testing::AssertionFailure() << "read back \"" << bytes << "\"";
    return ::testing::AssertionSuccess();
  }

  static std::string read_back(const char* path) {
    int handle = flopgen::_sopen(path, o_rdonly, sh_denyno);
    if (handle < 0) return "<cannot open>";
    char buffer[64];
    int n = flopgen::_read(handle, buffer, sizeof buffer);
    flopgen::_close(handle);
    flopgen::drives_close(flopgen::the_run().drives);
    return n < 0 ? "<cannot read>" : std::string(buffer, static_cast<std::size_t>(n));
  }
};

// ---- Blank images ----

struct creation_fault {
  std::string what;
  std::vector<fault_plan> plans;
  const char* why;
};

class blank_image_fault : public fat_media, public ::testing::WithParamInterface<creation_fault> {};

// A failure anywhere in making a blank image leaves nothing behind, says
// why once and fails as not ready; the next try makes a sound diskette.
TEST_P(blank_image_fault, LeavesNothingAndTheNextTryMakesASoundImage) {
  const creation_fault& c = GetParam();
  {
    fault_guard guard(c.plans);
    captured_output output = capture_output([] {
      EXPECT_EQ(flopgen::_access("A:\\", 0), -1);
      EXPECT_EQ(extended_code(), not_ready);
    });
    EXPECT_EQ(output.err, drive_notice(image, c.why));
  }
  EXPECT_EQ(folder_names(scratch.path), std::vector<std::string>{});
  // The same medium stays unusable: a second try would put an image in
  // place after the operator was told the drive cannot be used.
  captured_output again = capture_output([] {
    EXPECT_EQ(flopgen::_access("A:\\", 0), -1);
    EXPECT_EQ(extended_code(), not_ready);
  });
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(folder_names(scratch.path), std::vector<std::string>{});
  flopgen::drives_key_wait(flopgen::the_run().drives);
  captured_output later = capture_output([this] { EXPECT_TRUE(drive_takes_a_file()); });
  EXPECT_EQ(later.err, "");
  EXPECT_EQ(folder_names(scratch.path), std::vector<std::string>{"DISK.IMG"});
  EXPECT_EQ(read_file(image).size(), blank_bytes);
  EXPECT_TRUE(expect_image_sound(image));
}

std::vector<creation_fault> creation_faults() {
  const char* cannot_write = blank_unwritable_why;
  const char* no_room = "cannot be used: no room for the blank image on the host";
  std::vector<creation_fault> faults = {
      {"resize_EIO", {fails(fault_resize, EIO)}, cannot_write},
      {"resize_ENOSPC", {fails(fault_resize, ENOSPC)}, no_room},
      // Every open: the look for another run's temporary opens the folder first.
      {"open_EMFILE", {fails(fault_open_at, EMFILE).from_then_on()},
       "cannot be used: the image cannot be created (Too many open files)"},
      {"open_ENFILE", {fails(fault_open_at, ENFILE).from_then_on()},
       "cannot be used: the image cannot be created (Too many open files in system)"},
  };
  // The tables and the root, then the boot sector.
  const char* parts[] = {"tables", "boot"};
  for (int write = 1; write <= 2; ++write) {
    std::string part = parts[write - 1];
    faults.push_back({part + "_EIO", {fails(fault_write_at, EIO).on_call(write)}, cannot_write});
    faults.push_back({part + "_ENOSPC", {fails(fault_write_at, ENOSPC).on_call(write)}, no_room});
    // A write that stores part is tried on for the rest, which finds no
    // room (the second plan does not count the call the first one took).
    faults.push_back({part + "_short",
                      {fails(fault_write_at, 0).on_call(write).moving_only(100), fails(fault_write_at, ENOSPC).on_call(write)},
                      no_room});
  }
  return faults;
}

INSTANTIATE_TEST_SUITE_P(table, blank_image_fault, ::testing::ValuesIn(creation_faults()),
                         [](const ::testing::TestParamInfo<creation_fault>& test) { return test.param.what; });

// A new image is written whole under its temporary name and goes to its
// name when the drive lets it go, synced once before. A fault there is
// the drive's write fault: where the sync failed the image is at its name
// all the same, as far as it got; where it could not be put in place
// nothing is, and its temporary is gone too.
struct placing_fault {
  std::string what;
  std::vector<fault_plan> plans;
  bool at_its_name;
};

void PrintTo(const placing_fault& c, std::ostream* os) { *os << c.what; }

class placing_fault_test : public fat_media, public ::testing::WithParamInterface<placing_fault> {};

TEST_P(placing_fault_test, IsAWriteFaultLeavingTheImageAsFarAsItGotOrNothing) {
  const placing_fault& c = GetParam();
  {
    fault_guard guard(c.plans);
    captured_output output = capture_output([] {
      int handle = flopgen::_sopen("A:\\PROBE.TXT", o_create, sh_denyno, s_iwrite);
      ASSERT_GE(handle, 0);
      EXPECT_EQ(flopgen::_write(handle, "probe", 5), 5);
      EXPECT_EQ(flopgen::_close(handle), 0);
      EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), -1);
    });
    EXPECT_EQ(output.err, write_fault_notice(image));
  }
  std::vector<std::string> left = c.at_its_name ? std::vector<std::string>{"DISK.IMG"} : std::vector<std::string>{};
  EXPECT_EQ(folder_names(scratch.path), left);
  if (!c.at_its_name) return;
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mtype_of(image, "PROBE.TXT").value, "probe");
}

INSTANTIATE_TEST_SUITE_P(
    table, placing_fault_test,
    ::testing::Values(placing_fault{"sync_EIO", {fails(fault_sync, EIO)}, true},
                      placing_fault{"rename_EIO", {fails(fault_rename_at, EIO)}, false},
                      placing_fault{"rename_EXDEV", {fails(fault_rename_at, EXDEV)}, false},
                      placing_fault{"rename_EINVAL_link_EIO", {fails(fault_rename_at, EINVAL), fails(fault_link_at, EIO)}, false},
                      placing_fault{"rename_ENOSYS_link_EPERM",
                                    {fails(fault_rename_at, ENOSYS), fails(fault_link_at, EPERM)},
                                    false}),
    [](const ::testing::TestParamInfo<placing_fault>& test) { return test.param.what; });

// A name that exists already, even as a leftover temporary, is never
// taken: a fresh temporary name is drawn.
TEST_F(fat_media, TemporaryNameInUseIsPassedOver) {
  fault_guard guard(fails(fault_open_at, EEXIST));
  EXPECT_TRUE(drive_takes_a_file());
  EXPECT_EQ(folder_names(scratch.path), std::vector<std::string>{"DISK.IMG"});
  EXPECT_TRUE(expect_image_sound(image));
}

// NFS, 9p and FUSE refuse a rename that keeps what is at its target
// (EINVAL), older kernels do not know it (ENOSYS): the temporary is linked
// at the name instead, which refuses just as well, and its own name goes.
// A file that appeared at the name meanwhile is kept, and the new image,
// which cannot go there, is the drive's write fault.
struct no_keeping_rename_case {
  const char* what;
  int error;
  bool image_appears;
};

void PrintTo(const no_keeping_rename_case& c, std::ostream* os) { *os << c.what; }

class no_keeping_rename : public fat_media, public ::testing::WithParamInterface<no_keeping_rename_case> {};

TEST_P(no_keeping_rename, PutsTheBlankImageInPlaceByALinkReplacingNothing) {
  const no_keeping_rename_case& c = GetParam();
  std::string other = scratch / "other";
  make_folders(other);
  ASSERT_TRUE(make_formatted_image(other + "/OTHER.IMG", 1440));
  ASSERT_TRUE(mtools_label(other + "/OTHER.IMG", "OTHER"));
  std::string appeared = read_file(other + "/OTHER.IMG");
  std::vector<fault_plan> plans;
  if (c.image_appears) plans.push_back(at(fault_rename_at, [&] { write_file(image, appeared); }));
  plans.push_back(fails(fault_rename_at, c.error));
  std::vector<std::string> changes;
  {
    fault_guard guard(plans);
    captured_output output = capture_output([&] {
      EXPECT_EQ(flopgen::_access("A:\\", 0), 0);
      EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), c.image_appears ? -1 : 0);
    });
    EXPECT_EQ(output.err, c.image_appears ? write_fault_notice(image) : "");
    changes = logged_changes();
  }
  EXPECT_EQ(folder_names(scratch.path), (std::vector<std::string>{"DISK.IMG", "other"}));
  ASSERT_EQ(changes.size(), c.image_appears ? 3u : 4u);
  std::string temporary = changes[0].substr(std::string("rename ").size(), changes[0].find(' ', 7) - 7);
  EXPECT_EQ(temporary.rfind(scratch / ".DISK.IMG.flopgen-", 0), 0u) << temporary;
  EXPECT_EQ(changes[0], "rename " + temporary + " " + image);
  EXPECT_EQ(changes[1], "link " + temporary + " " + image);
  EXPECT_EQ(changes[2], "unlink " + temporary);
  if (!c.image_appears) {
    EXPECT_EQ(changes[3], "sync_folder " + scratch.path + "/");
  }
  if (c.image_appears) {
    EXPECT_TRUE(read_file(image) == appeared) << "the image that appeared was replaced";
    EXPECT_EQ(mlabel_of(image).value, "OTHER");
  } else {
    EXPECT_EQ(read_file(image).size(), blank_bytes);
    EXPECT_EQ(mlabel_of(image).value, "");
  }
  EXPECT_TRUE(drive_takes_a_file());
  EXPECT_TRUE(expect_image_sound(image));
}

INSTANTIATE_TEST_SUITE_P(table, no_keeping_rename,
                         ::testing::Values(no_keeping_rename_case{"EINVAL", EINVAL, false},
                                           no_keeping_rename_case{"ENOSYS", ENOSYS, false},
                                           no_keeping_rename_case{"EINVAL_image_appears", EINVAL, true}),
                         [](const ::testing::TestParamInfo<no_keeping_rename_case>& test) { return test.param.what; });

// A new image is at no name but its temporary while the drive writes it,
// takes no barrier there, and goes to its name when the drive lets it go,
// synced once:
// its folder synced once the name is in place (and the temporary's gone),
// so a host crash after that cannot lose it.
TEST_F(fat_media, NewImageIsWrittenUnseenAndItsFolderIsSyncedOnceItsNameIsInPlace) {
  std::vector<std::string> changes;
  std::size_t changes_when_taken = 0;
  std::vector<std::string> names_when_taken;
  int syncs = 0;
  {
    fault_guard guard(at(fault_sync, [&] { ++syncs; }).from_then_on());
    captured_output output = capture_output([&] {
      EXPECT_EQ(flopgen::_access("A:\\", 0), 0);
      changes_when_taken = logged_changes().size();
      names_when_taken = folder_names(scratch.path);
    });
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(drive_takes_a_file());
    changes = logged_changes();
    for (const positioned_write& write : logged_positioned_writes()) {
      EXPECT_EQ(write.barriers_before, 0) << "a barrier before the write at " << write.offset;
    }
  }
  EXPECT_EQ(syncs, 1) << "one sync, before the name is in place";
  EXPECT_EQ(changes_when_taken, 0u);
  ASSERT_EQ(names_when_taken.size(), 1u);
  EXPECT_EQ(names_when_taken[0].rfind(".DISK.IMG.flopgen-", 0), 0u) << names_when_taken[0];
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], "rename " + scratch / names_when_taken[0] + " " + image);
  EXPECT_EQ(changes[1], "sync_folder " + scratch.path + "/");
}

// The same in the current folder, named without one.
TEST_F(fat_media, NewImageInTheCurrentFolderSyncsThatFolder) {
  char was[4096];
  ASSERT_NE(::getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(::chdir(scratch.path.c_str()), 0);
  environment.set("FLOPGEN_DRIVE_A", "DISK.IMG");
  std::vector<std::string> changes;
  {
    fault_guard guard;
    EXPECT_EQ(flopgen::_access("A:\\", 0), 0);
    flopgen::drives_close(flopgen::the_run().drives);
    changes = logged_changes();
  }
  ASSERT_EQ(::chdir(was), 0);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].rfind("rename .DISK.IMG.flopgen-", 0), 0u) << changes[0];
  EXPECT_EQ(changes[1], "sync_folder .");
}

// A folder whose sync fails may lose the image's name in a crash: that is
// a write fault, said as one when the drive lets the image go. Where the
// host offers no sync (a folder this user cannot open, a file system that
// takes none), the name is as safe as the host makes it.
struct folder_sync_case {
  const char* what;
  fault_call call;  // the folder's open, or its sync
  int error;
  bool fault;
};

void PrintTo(const folder_sync_case& c, std::ostream* os) { *os << c.what; }

class folder_sync : public fat_media, public ::testing::WithParamInterface<folder_sync_case> {};

TEST_P(folder_sync, FailureIsAWriteFaultAndNothingIsWritten) {
  const folder_sync_case& c = GetParam();
  {
    // Every time: the sweep of leftovers opens the folder too.
    fault_guard guard(fails(c.call, c.error).naming(scratch.path + "/").from_then_on());
    captured_output output = capture_output([&] {
      EXPECT_EQ(flopgen::_access("A:\\", 0), 0);
      EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), c.fault ? -1 : 0);
    });
    EXPECT_EQ(output.err, c.fault ? write_fault_notice(image) : "");
  }
  // The blank is at its name either way, as made, unwritten.
  EXPECT_EQ(folder_names(scratch.path), std::vector<std::string>{"DISK.IMG"});
  EXPECT_EQ(read_file(image).size(), blank_bytes);
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(fsck_findings(image).used_clusters, 0);
  EXPECT_EQ(mlabel_of(image).value, "");
}

INSTANTIATE_TEST_SUITE_P(
    table, folder_sync,
    ::testing::Values(folder_sync_case{"sync_EIO", fault_sync_folder, EIO, true},
                      folder_sync_case{"sync_ENOSPC", fault_sync_folder, ENOSPC, true},
                      folder_sync_case{"open_EMFILE", fault_open_at, EMFILE, true},
                      folder_sync_case{"sync_EINVAL", fault_sync_folder, EINVAL, false},
                      folder_sync_case{"sync_ENOTSUP", fault_sync_folder, ENOTSUP, false},
                      folder_sync_case{"open_EACCES", fault_open_at, EACCES, false}),
    [](const ::testing::TestParamInfo<folder_sync_case>& test) { return test.param.what; });

// All a power cut can leave of a new image is an empty file: it holds
// nothing and is formatted afresh, silently.
TEST_F(fat_media, EmptyFileIsFormattedAfresh) {
  write_file(image, "");
  captured_output output = capture_output([this] { EXPECT_TRUE(drive_takes_a_file()); });
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(folder_names(scratch.path), std::vector<std::string>{"DISK.IMG"});
  EXPECT_EQ(read_file(image).size(), blank_bytes);
  EXPECT_TRUE(expect_image_sound(image));
}

// The serial of the blank the drive makes at its next use, once let go.
std::string serial_of_next_blank(const std::string& image) {
  EXPECT_EQ(flopgen::_access("A:\\", 0), 0);
  flopgen::drives_key_wait(flopgen::the_run().drives);
  return read_file(image).substr(0x27, 4);
}

// Blanks made one after another at one place (drive A, its one medium) in
// one run get serials of their own even from a fixed epoch; a run made
// again gets the same ones in the same order.
TEST_F(fat_media, BlanksMadeAtOnePlaceInOneRunDifferAndComeAgainInTheNext) {
  struct blank_case {
    const char* what;
    std::string before_each_use;  // what the image holds; "gone" for none
  };
  const blank_case cases[] = {
      {"a missing image made", "gone"},
      {"an empty file formatted", ""},
      {"an image of zeros formatted", std::string(blank_bytes, '\0')},
  };
  environment.set("SOURCE_DATE_EPOCH", "1700000000");
  std::vector<std::string> first_run;
  for (const blank_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> serials[2];
    for (std::vector<std::string>& run : serials) {
      capture_output([&] {
        for (int use = 0; use < 2; ++use) {
          ::unlink(image.c_str());
          if (c.before_each_use != "gone") write_file(image, c.before_each_use);
          run.push_back(serial_of_next_blank(image));
        }
        flopgen::drives_close(flopgen::the_run().drives);
      });
    }
    EXPECT_NE(serials[0][0], serials[0][1]);
    EXPECT_EQ(serials[1], serials[0]);
    first_run.push_back(serials[0][0]);
  }
  // However the blank is made, the first of a run is the same diskette.
  EXPECT_EQ(first_run[1], first_run[0]);
  EXPECT_EQ(first_run[2], first_run[0]);
}

// An image someone made for the run (touched, or zeros) is formatted where
// it is: the file keeps its owner, its mode and its other names.
struct made_elsewhere_case {
  const char* what;
  std::string bytes;
  bool told;
};

TEST_F(fat_media, ImageMadeEmptyBySomeoneElseKeepsItsOwnerModeAndLinks) {
  const made_elsewhere_case cases[] = {
      {"empty", "", false},
      {"zeros", std::string(blank_bytes, '\0'), true},
  };
  std::string link = scratch / "LINK.IMG";
  for (const made_elsewhere_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(image, c.bytes);
    ASSERT_EQ(::chmod(image.c_str(), 0640), 0);
    bool owner_set = ::chown(image.c_str(), 4321, 4322) == 0;
    ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(image.c_str(), &before), 0);
    captured_output output = capture_output([this] { EXPECT_TRUE(drive_takes_a_file()); });
    EXPECT_EQ(output.err, c.told ? drive_notice(image, formatted_blank_why) : "");
    struct stat after {};
    ASSERT_EQ(::stat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_nlink, 2u);
    if (owner_set) {
      EXPECT_EQ(after.st_uid, 4321u);
      EXPECT_EQ(after.st_gid, 4322u);
    }
    EXPECT_EQ(after.st_size, static_cast<off_t>(blank_bytes));
    EXPECT_TRUE(read_file(link) == read_file(image));
    EXPECT_TRUE(expect_image_sound(image));
    ::unlink(link.c_str());
    ::unlink(image.c_str());
  }
}

// What holds nothing is a blank diskette waiting to be formatted: zeros in
// the boot sector of a standard diskette size (whatever the rest holds),
// or an image file of zeros no larger than a diskette. It is formatted at
// its size, or at 1.44 MB where its size is none, and said once; what may
// hold something else is refused and left as it is.
struct nothing_case {
  const char* what;
  std::string bytes;     // the medium as found
  bool device;
  bool read_only;        // it cannot be opened for writing
  std::size_t formatted;  // its size once formatted; 0: refused, unchanged
};

void PrintTo(const nothing_case& c, std::ostream* os) { *os << c.what; }

std::string zero_boot_over_old_volume() {
  std::string bytes(blank_bytes, '\x6B');
  bytes.replace(0, 512, std::string(512, '\0'));
  return bytes;
}

class held_nothing : public fat_media, public ::testing::WithParamInterface<nothing_case> {};

TEST_P(held_nothing, IsFormattedAsABlankDisketteOnce) {
  const nothing_case& c = GetParam();
  write_file(image, c.bytes);
  captured_output output;
  {
    std::vector<fault_plan> refusal;
    if (c.read_only) refusal.push_back(fails(fault_open_at, EACCES).naming(image));
    fault_guard guard(refusal);
    image_as_device as_device(c.device ? image : std::string());
    output = capture_output([this] {
      if (GetParam().formatted != 0) {
        EXPECT_EQ(flopgen::_access("A:\\", 0), 0);
        // The next diskette of the run is formatted without a second notice.
        flopgen::drives_key_wait(flopgen::the_run().drives);
        write_file(image, GetParam().bytes);
        EXPECT_TRUE(drive_takes_a_file());
      } else {
        EXPECT_EQ(flopgen::_access("A:\\", 0), -1);
        EXPECT_EQ(extended_code(), not_ready);
        flopgen::drives_key_wait(flopgen::the_run().drives);
      }
    });
  }
  if (c.formatted == 0) {
    EXPECT_TRUE(read_file(image) == c.bytes) << "the medium was changed";
    EXPECT_EQ(output.err.rfind("flopgen: drive A: (" + image + ") ", 0), 0u) << output.err;
    return;
  }
  EXPECT_EQ(output.err, drive_notice(image, formatted_blank_why));
  EXPECT_EQ(read_file(image).size(), c.formatted);
  EXPECT_TRUE(expect_image_sound(image));
  tool_value<std::vector<mtools_file>> files = mtools_files(image);
  ASSERT_EQ(files.value.size(), 1u);
  EXPECT_EQ(files.value[0].path, "PROBE.TXT");
}

INSTANTIATE_TEST_SUITE_P(
    table, held_nothing,
    ::testing::Values(
        nothing_case{"image of zeros, 1.44 MB", std::string(blank_bytes, '\0'), false, false, blank_bytes},
        nothing_case{"image of zeros, 720 KB", std::string(737280, '\0'), false, false, 737280},
        nothing_case{"image of zeros, no diskette size", std::string(100000, '\0'), false, false, blank_bytes},
        nothing_case{"zero boot sector over an old volume", zero_boot_over_old_volume(), false, false, blank_bytes},
        nothing_case{"device of zeros, 1.44 MB", std::string(blank_bytes, '\0'), true, false, blank_bytes},
        nothing_case{"device of zeros, 2.88 MB", std::string(2 * blank_bytes, '\0'), true, false, 2 * blank_bytes},
        nothing_case{"device of zeros, no diskette size", std::string(100000, '\0'), true, false, 0},
        nothing_case{"zero boot sector, no diskette size", std::string(1, '\0') + std::string(99999, 'x'), false, false,
                     0},
        nothing_case{"write-protected image of zeros", std::string(blank_bytes, '\0'), false, true, 0}),
    [](const ::testing::TestParamInfo<nothing_case>& test) {
      std::string name = test.param.what;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// ---- Mount checks ----

struct unsound_case {
  std::string what;
  int kilobytes;
  std::vector<std::string> mkfs_arguments;
  // Bytes put at these offsets of every FAT copy.
  std::vector<std::pair<std::size_t, std::string>> patches;
  int failing_read = 0;  // the positioned read that fails from then on, 0 none
  const char* why;       // null: the volume is sound and used
  bool read_by_mtools = true;
};

unsigned word_at(const std::string& bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]) | unsigned{static_cast<unsigned char>(bytes[offset + 1])} << 8;
}

void patch_every_fat(std::string* image, const std::vector<std::pair<std::size_t, std::string>>& patches) {
  std::size_t sector = word_at(*image, 0x0B);
  std::size_t first = word_at(*image, 0x0E) * sector;
  std::size_t copy_bytes = word_at(*image, 0x16) * sector;
  std::size_t copies = static_cast<unsigned char>((*image)[0x10]);
  for (std::size_t copy = 0; copy < copies; ++copy) {
    for (const auto& [offset, value] : patches) image->replace(first + copy * copy_bytes + offset, value.size(), value);
  }
}

class volume_check : public fat_media, public ::testing::WithParamInterface<unsound_case> {};

// A volume without what every sound one has is an unformatted diskette:
// refused with the reason, never written. Real formatters' tables pass.
TEST_P(volume_check, RefusesWhatNoFormatterWrites) {
  const unsound_case& c = GetParam();
  ASSERT_TRUE(make_formatted_image(image, c.kilobytes, c.mkfs_arguments));
  std::string bytes = read_file(image);
  patch_every_fat(&bytes, c.patches);
  write_file(image, bytes);
  if (c.why == nullptr) {
    EXPECT_TRUE(drive_takes_a_file(c.read_by_mtools));
    return;
  }
  {
    std::vector<fault_plan> plans;
    if (c.failing_read != 0) plans.push_back(fails(fault_read_at, EIO).on_call(c.failing_read).from_then_on());
    fault_guard guard(plans);
    captured_output output = capture_output([] {
      EXPECT_EQ(flopgen::_access("A:\\", 0), -1);
      EXPECT_EQ(extended_code(), not_ready);
      EXPECT_EQ(flopgen::_sopen("A:\\NEW.TXT", o_create, sh_denyno, s_iwrite), -1);
      EXPECT_EQ(extended_code(), not_ready);
      flopgen::drives_close(flopgen::the_run().drives);
    });
    EXPECT_EQ(output.err, drive_notice(image, std::string("cannot be used: ") + c.why));
  }
  EXPECT_TRUE(read_file(image) == bytes) << "the refused image changed";
}

const std::string zeros_1 = std::string(1, '\0');
const std::string zeros_2 = std::string(2, '\0');

INSTANTIATE_TEST_SUITE_P(
    table, volume_check,
    ::testing::Values(
        unsound_case{"zeroed_FATs", 1440, {}, {{0, std::string(9 * 512, '\0')}}, 0,
                     "its FAT does not start with the media byte"},
        unsound_case{"entry0_other_media", 1440, {}, {{0, "\xF9"}}, 0, "its FAT does not start with the media byte"},
        unsound_case{"entry1_free", 1440, {}, {{2, zeros_1}}, 0, "its FAT does not hold an end mark in entry 1"},
        // Reads: the boot sector, the first FAT, the root, then the second FAT.
        unsound_case{"second_copy_unreadable", 1440, {}, {}, 4, "its FAT copy 2 cannot be read"},
        unsound_case{"d720K_sound", 720, {}, {}, 0, nullptr},
        unsound_case{"fat16_entry1_flags_cleared", 32768, {"-F", "16"}, {{2, "\xFF\x3F"}}, 0, nullptr, false},
        unsound_case{"fat16_entry1_free", 32768, {"-F", "16"}, {{2, zeros_2}}, 0,
                     "its FAT does not hold an end mark in entry 1"},
        unsound_case{"fat16_entry0_high_byte", 32768, {"-F", "16"}, {{1, zeros_1}}, 0,
                     "its FAT does not start with the media byte"}),
    [](const ::testing::TestParamInfo<unsound_case>& test) { return test.param.what; });

// One refusal record taken through mounts in turn says only why the last
// one refused: a reason is never carried into a later mount.
TEST_F(fat_media, RefusalSaysWhyItsOwnMountFailedOnly) {
  struct mount_case {
    const char* what;
    std::vector<std::pair<std::size_t, std::string>> patches;  // to every FAT copy
    bool boot_sector_kept;
    int status;
    std::string why;
  };
  const mount_case cases[] = {
      {"tables zeroed", {{0, std::string(9 * 512, '\0')}}, true, -1, "its FAT does not start with the media byte"},
      {"no boot sector", {}, false, -1, ""},
      {"entry 1 free", {{2, zeros_1}}, true, -1, "its FAT does not hold an end mark in entry 1"},
      {"sound", {}, true, 0, ""},
      {"entry 1 free again", {{2, zeros_1}}, true, -1, "its FAT does not hold an end mark in entry 1"},
      {"sound after a refusal", {}, true, 0, ""},
  };
  ASSERT_TRUE(make_formatted_image(image, 1440, {}));
  const std::string sound = read_file(image);
  flopgen::fat_refusal refusal;
  for (const mount_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = sound;
    patch_every_fat(&bytes, c.patches);
    if (!c.boot_sector_kept) bytes.replace(0, 512, std::string(512, 'x'));
    write_file(image, bytes);
    int fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    flopgen::fat_volume* volume = nullptr;
    int status = flopgen::fat_mount(fd, false, false, &volume, &refusal);
    if (status == 0) {
      flopgen::fat_unmount(volume);
    } else {
      EXPECT_EQ(errno, EINVAL);
      ::close(fd);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(std::string(refusal.why), c.why);
  }
}

// ---- Changer values ----

struct changer_case {
  std::string what;
  std::string value;                  // beside the scratch folder
  std::vector<std::string> made;      // images made for media 1 and 2, in name order
  const char* why;                    // null: the value is used
};

class changer_value : public fat_media, public ::testing::WithParamInterface<changer_case> {};

// Two media in turn: a changer makes two images, a plain value one; a
// value that cannot be used makes none and says why once.
TEST_P(changer_value, NamesTheMediaItShould) {
  const changer_case& c = GetParam();
  std::string value = scratch / c.value;
  environment.set("FLOPGEN_DRIVE_A", value);
  captured_output output = capture_output([&c] {
    for (int medium = 1; medium <= 2; ++medium) {
      EXPECT_EQ(flopgen::_access("A:\\", 0), c.why == nullptr ? 0 : -1) << "medium " << medium;
      if (c.why != nullptr) {
        EXPECT_EQ(extended_code(), not_ready);
      }
      flopgen::drives_key_wait(flopgen::the_run().drives);
    }
  });
  EXPECT_EQ(output.err, c.why == nullptr ? "" : drive_notice(value, c.why));
  EXPECT_EQ(folder_names(scratch.path), c.made);
  for (const std::string& name : c.made) EXPECT_TRUE(expect_image_sound(scratch / name)) << name;
}

const char* const too_many_fields = "cannot be used: it has more than one number field (%% stands for a literal %)";

// "%%" stands for one '%' in a value that names a folder too.
struct folder_value_case {
  const char* what;
  const char* folder;
  const char* value;
};

TEST_F(fat_media, PercentPercentInAFolderValueIsOnePercent) {
  const folder_value_case cases[] = {
      {"literal percent", "100%", "100%%"},
      {"literal percent before d", "D%d", "D%%d"},
      {"lone percent", "50%", "50%"},
  };
  for (const folder_value_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_folder top;
    std::string folder = top / c.folder;
    make_folders(folder);
    environment.set("FLOPGEN_DRIVE_A", top / c.value);
    captured_output output = capture_output([] {
      int handle = flopgen::_sopen("A:\\PROBE.TXT", o_create, sh_denyno, s_iwrite);
      EXPECT_GE(handle, 0);
      EXPECT_EQ(flopgen::_write(handle, "probe", 5), 5);
      EXPECT_EQ(flopgen::_close(handle), 0);
      flopgen::drives_close(flopgen::the_run().drives);
    });
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(read_file(folder + "/PROBE.TXT"), "probe");
    EXPECT_EQ(folder_names(top.path), std::vector<std::string>{c.folder});
  }
}

INSTANTIATE_TEST_SUITE_P(
    table, changer_value,
    ::testing::Values(changer_case{"field", "D%d.IMG", {"D1.IMG", "D2.IMG"}, nullptr},
                      changer_case{"padded", "D%03d.IMG", {"D001.IMG", "D002.IMG"}, nullptr},
                      changer_case{"literal_percent", "100%%.IMG", {"100%.IMG"}, nullptr},
                      changer_case{"literal_percent_d", "D%%d.IMG", {"D%d.IMG"}, nullptr},
                      changer_case{"percent_then_field", "a%%%d", {"a%1", "a%2"}, nullptr},
                      changer_case{"lone_percent", "50%.IMG", {"50%.IMG"}, nullptr},
                      changer_case{"unpadded_width", "D%5d.IMG", {"D%5d.IMG"}, nullptr},
                      changer_case{"two_fields", "D%d%d.IMG", {}, too_many_fields},
                      changer_case{"field_in_folder_too", "%d/%02d.IMG", {}, too_many_fields},
                      changer_case{"field_after_literal_field", "D%%d%d%d", {}, too_many_fields}),
    [](const ::testing::TestParamInfo<changer_case>& test) { return test.param.what; });

}  // namespace

}  // namespace flopgen_test
