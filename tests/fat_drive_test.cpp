// The DOS services on FAT drives, judged by fsck.fat and mtools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/fat/fat_services.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/image_on_drive_a.h"
#include "tests/listing_text.h"
#include "tests/notice_texts.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "tests/dos_open_flags.h"
#include "platform/services/run_state.h"

#undef st_atime
#undef st_mtime

namespace flopgen_test {

namespace {

// One block is 32 clusters of 512 bytes. The helpers cut their writes to this size, and the
// cluster counts expected below rest on it.
constexpr int block = 16384;
// Free clusters of a blank 1.44 MB diskette: 2880 sectors less 1 boot sector, two FATs of 9 and 14
// root sectors leave 2847, at one sector per cluster. Filler files are sized from this number, so
// it must change with the blank format.
constexpr int blank_clusters = 2847;

// Base of every suite here. The tests reach the diskette from two sides, through the DOS services
// in flopgen and through host tools reading the image file. The services hold data back, so
// settle() has to come between a DOS write and a look with a tool. The drives can be used again
// after it, as the next DOS call mounts the image afresh.
class fat_drive : public image_on_drive_a {
 protected:
  // Writes through the DOS services in blocks, as the copy does; the counts
  // each _write gave, -1 for a failure.
  static std::vector<int> write_dos_file(const std::string& path, const std::string& bytes, int permission = s_iread | s_iwrite) {
    std::vector<int> results;
    // The last element tells how the file ended: 0 for a clean close, -3 for a failed one, and a
    // lone -2 when the open itself failed. The -1 of a failed write stands just before the close
    // result.
    int handle = flopgen::_sopen(path.c_str(), o_create, sh_denyno, permission);
    if (handle < 0) return {-2};
    for (std::size_t at = 0; at < bytes.size(); at += block) {
      // The last piece may be shorter: 20000 bytes go out as 16384 and then 3616. An empty string
      // skips the loop, which leaves an empty file and just the close result.
      unsigned count = static_cast<unsigned>(std::min<std::size_t>(block, bytes.size() - at));
      int n = flopgen::_write(handle, bytes.data() + at, count);
      results.push_back(n);
      // Leaves the loop but not the function, so the handle is closed after a failed write too.
      if (n < 0) break;
    }
    results.push_back(flopgen::_close(handle) == 0 ? 0 : -3);
    return results;
  }

  // Returns a marker text instead of failing, so a file that cannot be opened shows up in the
  // caller's comparison. Reading stops at the first count of 0 or below; a read error therefore
  // yields the bytes gathered so far.
  static std::string read_dos_file(const std::string& path) {
    int handle = flopgen::_sopen(path.c_str(), o_rdonly, sh_denyno);
    if (handle < 0) return "<cannot open>";
    std::string bytes;
    char buffer[block];
    for (int n; (n = flopgen::_read(handle, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    flopgen::_close(handle);
    return bytes;
  }

  static std::string listing(const std::string& pattern, unsigned mask) { return listing_text(pattern, mask); }

  // Writes everything out, so the tools see the image as it stands.
  void settle() { flopgen::drives_close(flopgen::the_run().drives); }

  // A new file open on a diskette whose 32 free clusters lie in two runs:
  // a hole of 4 (a removed file's), then 28 at the end.
  int open_where_free_space_is_in_two_runs() {
    // A.DAT and B.DAT take 4 clusters each and the filler 2847 - 8 - 28 = 2811, which leaves 28 at
    // the end. Removing B.DAT opens the hole of 4 in front, and 4 + 28 = 32 clusters hold exactly
    // one block.
    EXPECT_EQ(write_dos_file("A:\\A.DAT", pattern_bytes(2048, 1)).back(), 0);
    EXPECT_EQ(write_dos_file("A:\\B.DAT", pattern_bytes(2048, 2)).back(), 0);
    EXPECT_EQ(write_dos_file("A:\\FILLER.DAT", pattern_bytes((blank_clusters - 8 - 28) * 512, 3)).back(), 0);
    EXPECT_EQ(flopgen::remove("A:\\B.DAT"), 0);
    // Sends the preparation to the image now, so that the write logs and injected faults of the
    // callers meet the writes of TWO.DAT and not these.
    settle();
    return flopgen::_sopen("A:\\TWO.DAT", o_create, sh_denyno, s_iread | s_iwrite);
  }
};

TEST_F(fat_drive, MissingImageBecomesABlankDisketteWithItsOwnSerial) {
  std::string second = scratch / "SECOND.IMG";
  environment.set("FLOPGEN_DRIVE_B", second);
  // Asking for the root is enough to mount a drive and create its missing image; no file has to be
  // written.
  EXPECT_EQ(flopgen::_access("A:\\", 0), 0);
  EXPECT_EQ(flopgen::_access("B:\\", 0), 0);
  settle();
  // 2880 sectors of 512 bytes.
  EXPECT_EQ(std::filesystem::file_size(image), 1474560u);
  EXPECT_TRUE(expect_image_sound(image));
  auto info = minfo_of(image);
  ASSERT_TRUE(info.ok()) << info.messages;
  EXPECT_EQ(info.value["sectors per fat"], "9");
  EXPECT_EQ(info.value["media descriptor byte"], "0xf0");
  EXPECT_EQ(mlabel_of(image).value, "");
  auto other = minfo_of(second);
  ASSERT_TRUE(other.ok());
  // Both diskettes are made within the same run, moments apart, so a serial drawn from a coarse
  // clock alone could come out equal.
  EXPECT_NE(info.value["serial number"], other.value["serial number"]);
  // Mask 0x17 asks for read-only, hidden, system and directory entries but leaves out the volume
  // label bit, 0x08.
  EXPECT_EQ(listing("A:\\*.*", 0x17), "");
}

TEST_F(fat_drive, FilesReadBackThroughMtoolsWithNamesAttributesAndStamps) {
  // One file to write and what mtools must report for it. The size also seeds the contents and
  // sets the time stamp, so files that got mixed up would not compare equal.
  struct written {
    const char* host_name;
    std::size_t size;
    int permission;
    const char* mtools_name;
    const char* attributes;
  };
  const written files[] = {
      {"README.TXT", 42, s_iread | s_iwrite, "README.TXT", "A"},
      {"readme2.txt", 0, s_iread | s_iwrite, "readme2.txt", "A"},
      {"Makefile", 700, s_iread | s_iwrite, "Makefile", "A"},
      {"a rather long file name.text", 20000, s_iread | s_iwrite, "a rather long file name.text", "A"},
      {"LOCKED.DAT", 513, s_iread, "LOCKED.DAT", "RA"},
  };
  for (const written& file : files) {
    std::string path = std::string("A:\\") + file.host_name;
    write_dos_file(path, pattern_bytes(file.size, static_cast<unsigned>(file.size)), file.permission);
    // DOS keeps time in steps of two seconds, so the stamp is built to be even: 42 bytes give
    // 1000000084, which survives the round trip exactly.
    flopgen::utimbuf times{0, 1000000000LL + static_cast<long long>(file.size) * 2};
    // The read-only file is given no stamp, and the check of times below passes over it for the
    // same reason.
    if (file.permission & s_iwrite) {
      EXPECT_EQ(flopgen::_utime(path.c_str(), &times), 0) << path;
    }
  }
  settle();
  EXPECT_TRUE(expect_image_sound(image));
  auto all = mtools_files(image);
  ASSERT_TRUE(all.ok()) << all.messages;
  auto attributes = mattrib_all(image);
  ASSERT_TRUE(attributes.ok()) << attributes.messages;
  std::map<std::string, std::string> copied_out;
  for (const mtools_file& f : all.value) copied_out[f.path] = f.bytes;
  for (const written& file : files) {
    SCOPED_TRACE(file.host_name);
    // Has to come before the lookup with [], which would insert an empty entry for a missing name;
    // the empty readme2.txt would then seem to match.
    EXPECT_EQ(copied_out.count(file.mtools_name), 1u);
    EXPECT_EQ(copied_out[file.mtools_name], pattern_bytes(file.size, static_cast<unsigned>(file.size)));
    EXPECT_EQ(attributes.value[std::string("::/") + file.mtools_name], file.attributes);
  }
  for (const mtools_file& f : all.value) {
    if (f.path == "LOCKED.DAT") continue;
    EXPECT_EQ(f.mtime, 1000000000LL + f.size * 2) << f.path;
  }
  // Short names and case-insensitive lookup of both names.
  EXPECT_EQ(read_dos_file("A:\\ARATHE~1.TEX"), pattern_bytes(20000, 20000));
  EXPECT_EQ(read_dos_file("A:\\A RATHER LONG FILE NAME.TEXT"), pattern_bytes(20000, 20000));
  EXPECT_EQ(read_dos_file("A:\\MAKEFILE"), pattern_bytes(700, 700));
}

TEST_F(fat_drive, StampsAreClampedToWhatDosHolds) {
  // Both values are seconds since 1970: the time passed to _utime and the one _stat must give
  // back.
  struct stamp_case {
    long long asked;
    long long kept;
  };
  const stamp_case cases[] = {
      {0, 315532800},                     // 1970 -> 1980-01-01 00:00:00
      {315532799, 315532800},             // just before 1980
      {315532801, 315532800},             // odd seconds round down
      {1700000001, 1700000000},
      {4354819198LL, 4354819198LL},       // 2107-12-31 23:59:58, the last
      {4354819199LL, 4354819198LL},       // just over
      {5000000000LL, 4354819198LL},
  };
  for (const stamp_case& c : cases) {
    // The same file is written again for each case, so every round starts from a fresh stamp and
    // not from the one clamped before.
    write_dos_file("A:\\T.DAT", "x");
    flopgen::utimbuf times{0, c.asked};
    ASSERT_EQ(flopgen::_utime("A:\\T.DAT", &times), 0);
    // The word struct is needed because flopgen has a function of the same name, which would
    // otherwise hide the type.
    struct flopgen::_stat status;
    ASSERT_EQ(flopgen::_stat("A:\\T.DAT", &status), 0);
    // The field names reach this line unchanged because of the #undef lines at the top; the system
    // header may define them as macros.
    EXPECT_EQ(status.st_mtime, c.kept) << c.asked;
    // The access time asked for was 0 in every case, yet the modification stamp is expected here:
    // one stamp answers for both.
    EXPECT_EQ(status.st_atime, c.kept);
  }
}

// A FAT volume keeps its label as a root directory entry with an 11-byte name, just like a file.
// Creating and finding ZU_OR must pass over that entry, and setting one must not disturb the
// other.
TEST_F(fat_drive, FileNamedLikeTheLabelKeepsItsName) {
  // The label is in its on-disk form, padded with spaces to 11 bytes and without a terminating
  // zero.
  const unsigned char label[11] = {'Z', 'U', '_', 'O', 'R', ' ', ' ', ' ', ' ', ' ', ' '};
  ASSERT_EQ(flopgen::drive_set_label(flopgen::the_run().drives, 0, label), 0);
  EXPECT_EQ(write_dos_file("A:\\ZU_OR", "same name as the label").back(), 0);
  EXPECT_EQ(read_dos_file("A:\\zu_or"), "same name as the label");
  settle();
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mtype_of(image, "ZU_OR").value, "same name as the label");
  EXPECT_EQ(mlabel_of(image).value, "ZU_OR");
}

// A block is held until the flush, then reaches the image in one write per
// run of adjacent clusters, ahead of the FAT that allocates it.
TEST_F(fat_drive, BlockGoesOutAtTheFlushInOneWritePerClusterRun) {
  int handle = open_where_free_space_is_in_two_runs();
  ASSERT_GE(handle, 0);
  const std::string block_bytes = pattern_bytes(block, 4);
  std::vector<positioned_write> at_write, at_flush;
  {
    // No fault is set here; the guard serves to record the positioned writes. The vectors stand
    // outside the braces so that the copies outlive it.
    fault_guard logging;
    ASSERT_EQ(flopgen::_write(handle, block_bytes.data(), block), block);
    ASSERT_EQ(flopgen::_close(handle), 0);
    // Taken after the close, so an empty log shows that neither the write nor the close touched
    // the image.
    at_write = logged_positioned_writes();
    flopgen::drives_write_out(flopgen::the_run().drives);
    at_flush = logged_positioned_writes();
  }
  EXPECT_TRUE(at_write.empty());
  ASSERT_GE(at_flush.size(), 2u);
  // The hole of 4 clusters is filled first, with 2048 bytes; the other 14336 bytes follow in a
  // single write to the 28 clusters at the end.
  EXPECT_EQ(at_flush[0].bytes, block_bytes.substr(0, 4 * 512));
  EXPECT_EQ(at_flush[1].bytes, block_bytes.substr(4 * 512));
  // The data area starts at sector 33, byte 16896. Anything below that is boot sector, FAT or root
  // directory, which is how the checks here tell data from bookkeeping.
  EXPECT_GE(at_flush[0].offset, 33 * 512);
  EXPECT_GE(at_flush[1].offset, at_flush[0].offset + 4 * 512);
  for (std::size_t i = 2; i < at_flush.size(); ++i) EXPECT_LT(at_flush[i].offset, 33 * 512) << "data after the FAT";
  settle();
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mtype_of(image, "TWO.DAT").value, block_bytes);
}

// A volume and the number of entries its root holds. The tests fill the root to that number, so it
// must agree with the mkfs arguments.
struct root_size_case {
  const char* what;
  int kilobytes;  // 0: the blank diskette a missing image becomes
  std::vector<std::string> mkfs_arguments;
  int root_entries;
};

// Creation past the last root entry is refused as DOS refuses it, and the
// cause is said once per drive, with the size the volume's own boot sector
// gives its root.
TEST_F(fat_drive, FullRootIsSaidOncePerDriveWithItsSize) {
  const root_size_case cases[] = {
      {"blank 1.44 MB", 0, {}, 224},
      {"720 KB with 112 entries", 720, {"-r", "112"}, 112},
  };
  for (const root_size_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has image names of its own, so it never meets the full diskettes of the case
    // before.
    const std::string images[] = {scratch / (std::string(c.what) + " A.IMG"), scratch / (std::string(c.what) + " B.IMG")};
    for (const std::string& made : images) {
      // An image of 0 kilobytes is left missing on purpose; the drive makes the blank diskette at
      // its first use.
      if (c.kilobytes > 0) {
        ASSERT_TRUE(make_formatted_image(made, c.kilobytes, c.mkfs_arguments));
      }
    }
    environment.set("FLOPGEN_DRIVE_A", images[0]);
    environment.set("FLOPGEN_DRIVE_B", images[1]);
    std::vector<int> refused_codes;
    int created = 0;
    captured_output said = capture_output([&] {
      for (const char* drive : {"A:", "B:"}) {
        // Two attempts more than the root has room for: 226 creations on a root of 224 give two
        // refusals per drive, enough to show that the second adds no further notice. The names fit
        // the 8.3 form in upper case, so each file takes a single root entry.
        for (int i = 1; i <= c.root_entries + 2; ++i) {
          char path[32];
          std::snprintf(path, sizeof path, "%s\\F%03d.TXT", drive, i);
          int handle = flopgen::_sopen(path, o_create, sh_denyno, s_iread | s_iwrite);
          if (handle >= 0) {
            created += 1;
            flopgen::_close(handle);
          } else {
            refused_codes.push_back(extended_code());
          }
        }
      }
    });
    // Takes drive B away again before the next case; the settle() after it closes both images so
    // that the tools can read them.
    environment.unset("FLOPGEN_DRIVE_B");
    settle();
    EXPECT_EQ(created, 2 * c.root_entries);
    // Two refusals on each of two drives, all with DOS error 5, access denied, rather than the
    // code for a full disk.
    EXPECT_EQ(refused_codes, std::vector<int>(4, 5));
    std::string full = root_full_why(c.root_entries);
    // The comparison is exact: one notice for A, then one for B, each naming its own image. A
    // repeated notice would fail here.
    EXPECT_EQ(said.err, drive_notice(images[0], full) + drive_line("flopgen", 'B', images[1], full) + "\n");
    for (const std::string& made : images) {
      EXPECT_TRUE(expect_image_sound(made));
      EXPECT_EQ(mtools_files(made).value.size(), static_cast<std::size_t>(c.root_entries));
    }
  }
}

// A medium that fails at the flush is a write fault of the drive, said
// once, and no full diskette.
TEST_F(fat_drive, MediumFailingAtTheFlushIsAWriteFaultNotAFullDiskette) {
  int handle = open_where_free_space_is_in_two_runs();
  ASSERT_GE(handle, 0);
  const std::string block_bytes = pattern_bytes(block, 4);
  ASSERT_EQ(flopgen::_write(handle, block_bytes.data(), block), block);
  ASSERT_EQ(flopgen::_close(handle), 0);
  captured_output said = capture_output([&] {
    // The first write, to the hole, succeeds; the second and all that follow fail. The flush is
    // thus cut off between the two data runs, before the FAT is reached.
    fault_guard fault(fails(fault_write_at, EIO).on_call(2).from_then_on());
    flopgen::drives_write_out(flopgen::the_run().drives);
    // A second flush meets the same fault and must stay silent, as must the close, which still
    // reports the failure through its result.
    flopgen::drives_write_out(flopgen::the_run().drives);
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), -1);
  });
  EXPECT_EQ(said.err, write_fault_notice(image));
  // The data already in the hole does no harm, because the FAT on the image still marks those
  // clusters as free.
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_FALSE(mtype_of(image, "TWO.DAT").ok()) << "named before its data was there";
}

// What a file holds past its written end, up to its cluster's end, is
// zeros, and a block and its tail on a fresh diskette are one write.
TEST_F(fat_drive, BlockOnAFreshDisketteIsOneWriteWithZerosAfterTheEnd) {
  int handle = flopgen::_sopen("A:\\ONE.DAT", o_create, sh_denyno, s_iread | s_iwrite);
  ASSERT_GE(handle, 0);
  std::string block_bytes = pattern_bytes(block, 5);
  std::vector<positioned_write> writes;
  {
    fault_guard logging;
    ASSERT_EQ(flopgen::_write(handle, block_bytes.data(), block), block);
    ASSERT_EQ(flopgen::_write(handle, block_bytes.data(), 100), 100);
    ASSERT_EQ(flopgen::_close(handle), 0);
    flopgen::drives_write_out(flopgen::the_run().drives);
    writes = logged_positioned_writes();
  }
  ASSERT_FALSE(writes.empty());
  // 16384 + 100 bytes need 33 clusters, 16896 bytes in all, so 512 - 100 = 412 zeros fill up the
  // last one. The first write must carry all of it, across the border between the two calls.
  EXPECT_EQ(writes[0].bytes, block_bytes + block_bytes.substr(0, 100) + std::string(412, '\0'));
  settle();
  EXPECT_TRUE(expect_image_sound(image));
}

TEST_F(fat_drive, AppendWritesAtTheEndAndPlainOpenOverwrites) {
  ASSERT_EQ(write_dos_file("A:\\LOG.TXT", "abc").back(), 0);
  int handle = flopgen::_sopen("A:\\LOG.TXT", o_append_rdwr, sh_denyno);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(flopgen::_write(handle, "def", 3), 3);
  EXPECT_EQ(flopgen::_close(handle), 0);
  // Opened without the append or create flags, the file keeps its contents and writing starts at
  // offset 0: X replaces the a of abcdef and the other five bytes stay.
  handle = flopgen::_sopen("A:\\LOG.TXT", o_rdwr, sh_denyno);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(flopgen::_write(handle, "X", 1), 1);
  EXPECT_EQ(flopgen::_close(handle), 0);
  settle();
  EXPECT_EQ(mtype_of(image, "LOG.TXT").value, "Xbcdef");
  EXPECT_TRUE(expect_image_sound(image));
}

// A nearly full diskette and the outcome of writing four blocks to it. The results hold five
// numbers, one for each write and the close at the end.
struct full_case {
  const char* what;
  int free_bytes_left;           // after a filler file, in whole clusters
  std::vector<int> write_results;  // for blocks of 16384, then the close
  bool told;                     // a write stored part of its block
};

// Adds a table row to the fixture; the drive and its image are set up anew for each row.
class fat_disk_full : public fat_drive, public ::testing::WithParamInterface<full_case> {};

TEST_P(fat_disk_full, WritesStoreWhatFitsThenNothing) {
  const full_case& c = GetParam();
  // With two blocks and a cluster free, 33280 / 512 = 65 clusters stay open and the filler takes
  // 2847 - 65 = 2782. The free bytes must be a multiple of 512 for this to come out even.
  int filler_clusters = blank_clusters - c.free_bytes_left / 512;
  ASSERT_EQ(write_dos_file("A:\\FILLER.DAT", pattern_bytes(static_cast<std::size_t>(filler_clusters) * 512, 1)).back(), 0);
  std::string wanted = pattern_bytes(4 * block, 2);
  // The open succeeds even with no cluster free, since an empty file needs just a directory entry.
  int handle = flopgen::_sopen("A:\\LAST.DAT", o_create, sh_denyno, s_iread | s_iwrite);
  ASSERT_GE(handle, 0);
  std::vector<int> results;
  std::size_t stored = 0;
  captured_output said = capture_output([&] {
    for (int i = 0; i < 4; ++i) {
      // Cleared before each call, so that ENOSPC is known to come from this write and not from an
      // earlier one.
      errno = 0;
      int n = flopgen::_write(handle, wanted.data() + i * block, block);
      results.push_back(n);
      // A short write counts with what it stored. In the case with a cluster over, 16384 + 16384 +
      // 512 gives 33280 bytes, and the failing fourth write adds nothing.
      if (n > 0) stored += static_cast<std::size_t>(n);
      if (n < 0) {
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(extended_code(), 39);
      }
    }
  });
  results.push_back(flopgen::_close(handle));
  EXPECT_EQ(results, c.write_results);
  // However many writes fell short, the operator is told once, and only
  // where one stored part of its block: one that stores nothing fails,
  // which the program reports itself.
  EXPECT_EQ(said.err, c.told ? drive_notice(image, diskette_full_why) : "");
  settle();
  EXPECT_TRUE(expect_image_sound(image));
  // The stored bytes must be an unbroken start of the data: once a write falls short, no later one
  // may add to the file.
  EXPECT_EQ(mtype_of(image, "LAST.DAT").value, wanted.substr(0, stored));
}

// The rows lie on both sides of a block border. An exact fit ends in plain failures and no notice,
// while a partial write of 512 or 8192 bytes brings the notice.
INSTANTIATE_TEST_SUITE_P(
    table, fat_disk_full,
    ::testing::Values(full_case{"exactly two blocks left", 2 * block, {block, block, -1, -1, 0}, false},
                      full_case{"two blocks and a cluster", 2 * block + 512, {block, block, 512, -1, 0}, true},
                      full_case{"half a block", block / 2, {block / 2, -1, -1, -1, 0}, true},
                      full_case{"nothing", 0, {-1, -1, -1, -1, 0}, false}),
    [](const ::testing::TestParamInfo<full_case>& test) {
      std::string name = test.param.what;
      // GoogleTest does not take spaces in the name of a test, so "half a block" becomes
      // half_a_block. The cast is needed because isalnum is undefined for negative char values.
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// The diskette is prepared with mtools and not through the DOS services, so the wipe faces entries
// the services did not write: protected files, a long name and a nested tree.
TEST_F(fat_drive, WipeEmptiesAPreparedDisketteButKeepsItsLabel) {
  ASSERT_TRUE(make_formatted_image(image, 1440, {"-n", "OLDLABEL"}));
  ASSERT_TRUE(mtools_put(image, "PLAIN.TXT", "plain", "A"));
  ASSERT_TRUE(mtools_put(image, "RO.TXT", "ro", "RA"));
  ASSERT_TRUE(mtools_put(image, "HIDDEN.SYS", "hidden", "HS"));
  ASSERT_TRUE(mtools_put(image, "ALL.BIN", pattern_bytes(3000, 3), "RHSA"));
  ASSERT_TRUE(mtools_put(image, "Long Name Here.txt", "long", "A"));
  ASSERT_TRUE(mtools_mkdir(image, "TREE"));
  ASSERT_TRUE(mtools_mkdir(image, "TREE/DEEPER"));
  ASSERT_TRUE(mtools_put(image, "TREE/DEEPER/INNER.TXT", pattern_bytes(5000, 4), "RH"));
  ASSERT_TRUE(mtools_put(image, "TREE/SIDE.TXT", "side", "S"));
  // The directory itself is protected as well, so the wipe has to get past the attributes of TREE
  // and of the file deep inside it.
  ASSERT_TRUE(mtools_set_attributes(image, "TREE", "RH"));

  // The wipe must work without a word on either output; any notice or question would fail the next
  // check.
  captured_output output = capture_output([] { EXPECT_EQ(flopgen::delete_files("A:"), 0); });
  EXPECT_EQ(output.out + output.err, "");
  settle();
  EXPECT_TRUE(expect_image_sound(image));
  auto left = mdir_all(image);
  ASSERT_TRUE(left.ok()) << left.messages;
  EXPECT_TRUE(left.value.empty());
  EXPECT_EQ(mlabel_of(image).value, "OLDLABEL");
  fsck_report report = fsck_findings(image);
  // An empty listing would not reveal clusters left allocated. Zero used clusters shows that the
  // chains of the files and of both subdirectories were freed, among them the 10 clusters of
  // INNER.TXT.
  EXPECT_EQ(report.used_clusters, 0);
}

TEST_F(fat_drive, ListingsFollowTheMaskAndShowDotsBelowTheRootOnly) {
  ASSERT_TRUE(make_formatted_image(image, 1440, {"-n", "MY VOL"}));
  ASSERT_TRUE(mtools_put(image, "PLAIN.TXT", "p", "A"));
  ASSERT_TRUE(mtools_put(image, "HID.TXT", "h", "HA"));
  ASSERT_TRUE(mtools_put(image, "SYS.TXT", "s", "SA"));
  ASSERT_TRUE(mtools_mkdir(image, "SUB"));
  ASSERT_TRUE(mtools_put(image, "SUB/IN.TXT", "i", "RA"));
  // The names column holds each entry found, in order, with its attribute byte in hex: 20 archive,
  // 10 directory, 08 label, 04 system, 02 hidden, 01 read-only.
  struct mask_case {
    const char* pattern;
    unsigned mask;
    const char* names;
  };
  // Mask bits add kinds of entries to the ordinary files, which are listed even with mask 0. A
  // read-only file needs no bit, as IN.TXT:21 shows. The label bit alone is the exception: 0x08
  // gives the label and no files.
  const mask_case cases[] = {
      {"A:\\*.*", 0x00, "PLAIN.TXT:20 "},
      {"A:\\*.*", 0x02, "PLAIN.TXT:20 HID.TXT:22 "},
      {"A:\\*.*", 0x04, "PLAIN.TXT:20 SYS.TXT:24 "},
      {"A:\\*.*", 0x10, "PLAIN.TXT:20 SUB:10 "},
      {"A:\\*.*", 0x17, "PLAIN.TXT:20 HID.TXT:22 SYS.TXT:24 SUB:10 "},
      {"A:\\*.*", 0x08, "MY VOL:08 "},
      {"A:\\*.*", 0x1F, "MY VOL:08 PLAIN.TXT:20 HID.TXT:22 SYS.TXT:24 SUB:10 "},
      {"A:\\SUB\\*.*", 0x10, ".:10 ..:10 IN.TXT:21 "},
      {"A:\\SUB\\*.*", 0x00, "IN.TXT:21 "},
      {"a:\\sub\\in.*", 0x00, "IN.TXT:21 "},
      {"A:\\P*.T?T", 0x00, "PLAIN.TXT:20 "},
  };
  for (const mask_case& c : cases) EXPECT_EQ(listing(c.pattern, c.mask), c.names) << c.pattern << " " << c.mask;
  flopgen::find_t entry;
  // The two failures are kept apart: 3 means the directory in the path does not exist, 18 that it
  // exists but nothing in it matches.
  EXPECT_EQ(flopgen::_dos_findfirst("A:\\NOPE\\*.*", 0x17, &entry), 3u);
  EXPECT_EQ(flopgen::_dos_findfirst("A:\\*.XYZ", 0x17, &entry), 18u);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(fat_drive, AttributeChangesAndRemovalFollowDosRules) {
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "RHS.TXT", "x", "RHSA"));
  ASSERT_TRUE(mtools_put(image, "RO.TXT", "x", "RA"));
  ASSERT_TRUE(mtools_mkdir(image, "FULL"));
  ASSERT_TRUE(mtools_put(image, "FULL/F.TXT", "x", "A"));
  ASSERT_TRUE(mtools_mkdir(image, "EMPTY"));
  // One call on one path. The code is compared for failing calls alone, so the 0 in the rows that
  // succeed is never looked at.
  struct rule_case {
    const char* what;
    int (*call)(const char*);
    const char* path;
    int result;
    int code;
  };
  // Captures nothing, so it converts to the plain function pointer the table holds.
  auto make_writable = [](const char* p) { return flopgen::_chmod(p, s_iwrite); };
  // The rows run in order on one diskette and build on each other. RHS.TXT must be made writable
  // before its removal can succeed, and EMPTY has to survive the refused remove for the later
  // rmdir to take it.
  const rule_case cases[] = {
      {"remove refuses a read-only file", flopgen::remove, "A:\\RO.TXT", -1, 5},
      {"rmdir refuses a directory with a file", flopgen::_rmdir, "A:\\FULL", -1, 5},
      {"remove refuses a directory", flopgen::remove, "A:\\EMPTY", -1, 5},
      {"rmdir refuses a file", flopgen::_rmdir, "A:\\RO.TXT", -1, 3},
      {"rmdir refuses the root", flopgen::_rmdir, "A:\\", -1, 5},
      {"remove of what is not there", flopgen::remove, "A:\\NONE.TXT", -1, 2},
      {"remove below a missing directory", flopgen::remove, "A:\\NONE\\X.TXT", -1, 3},
      {"chmod clears read-only", make_writable, "A:\\RHS.TXT", 0, 0},
      {"then remove goes", flopgen::remove, "A:\\RHS.TXT", 0, 0},
      {"rmdir takes an empty directory", flopgen::_rmdir, "A:\\EMPTY", 0, 0},
  };
  for (const rule_case& c : cases) {
    EXPECT_EQ(c.call(c.path), c.result) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(extended_code(), c.code) << c.what;
    }
  }
  // RO.TXT is still there because both calls on it were refused; it is made writable last, so that
  // mattrib can confirm the change on the image.
  ASSERT_EQ(make_writable("A:\\RO.TXT"), 0);
  settle();
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mattrib_of(image, "RO.TXT").value, "A");
  auto left = mtools_files(image);
  ASSERT_TRUE(left.ok());
  std::vector<std::string> paths;
  for (const mtools_file& f : left.value) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"FULL", "FULL/F.TXT", "RO.TXT"}));
}

// _chmod knows just the write permission, so it may touch the read-only bit and must carry the
// others over: RHS becomes HS.
TEST_F(fat_drive, ChmodKeepsHiddenAndSystem) {
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "RHS.TXT", "x", "RHS"));
  ASSERT_EQ(flopgen::_chmod("A:\\RHS.TXT", s_iwrite), 0);
  settle();
  EXPECT_EQ(mattrib_of(image, "RHS.TXT").value, "HS");
}

TEST_F(fat_drive, WriteProtectedImageIsReadButNeverChanged) {
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "KEEP.TXT", "keep", "A"));
  std::string before = read_file(image);
  {
    // The first open of the image is the one for writing.
    fault_guard guard(fails(fault_open_at, EROFS).naming(image));
    // The failed open for writing must lead to a second, read-only one: reading and listing work
    // as usual while each changing call fails with DOS error 19, write protected.
    captured_output output = capture_output([this] {
      EXPECT_EQ(listing("A:\\*.*", 0x17), "KEEP.TXT:20 ");
      EXPECT_EQ(read_dos_file("A:\\KEEP.TXT"), "keep");
      EXPECT_EQ(flopgen::_sopen("A:\\NEW.TXT", o_create, sh_denyno, s_iwrite), -1);
      EXPECT_EQ(errno, EACCES);
      EXPECT_EQ(extended_code(), 19);
      EXPECT_EQ(flopgen::remove("A:\\KEEP.TXT"), -1);
      EXPECT_EQ(extended_code(), 19);
      EXPECT_EQ(flopgen::_chmod("A:\\KEEP.TXT", 0), -1);
      EXPECT_EQ(extended_code(), 19);
      // The wipe reports success although it could remove nothing; the image comparison at the end
      // shows that KEEP.TXT stayed.
      EXPECT_EQ(flopgen::delete_files("A:"), 0);
      const unsigned char label[11] = {'X', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
      EXPECT_EQ(flopgen::drive_set_label(flopgen::the_run().drives, 0, label), -1);
      EXPECT_EQ(extended_code(), 19);
      // Closed while the guard is still in force, so that writes held back until the close would
      // count against the test too.
      settle();
    });
    // One notice for the whole series of refused calls, given for the mount and not for each call.
    EXPECT_EQ(output.err, drive_notice(image, opens_read_only_why));
  }
  // Compares the whole image, so a changed stamp or a stray FAT write would be noticed as well.
  EXPECT_EQ(read_file(image), before);
}

// The FAT and the root are read ahead in bulk at mount; when that read
// fails, the sectors are still read one by one as they are used.
TEST_F(fat_drive, FailedReadAheadAtMountFallsBackToSectorReads) {
  ASSERT_TRUE(make_formatted_image(image, 1440));
  const std::string bytes = pattern_bytes(5000, 3);
  ASSERT_TRUE(mtools_put(image, "KEEP.TXT", bytes, "A"));
  {
    // The first positioned read is the boot sector's, the second the FAT's.
    fault_guard guard(fails(fault_read_at, EIO).on_call(2));
    // The fault strikes the second read alone, so the single sector reads that follow succeed.
    // Listing, reading and writing must all give their normal results, with no sign of the failed
    // bulk read.
    EXPECT_EQ(listing("A:\\*.*", 0x17), "KEEP.TXT:20 ");
    EXPECT_EQ(read_dos_file("A:\\KEEP.TXT"), bytes);
    EXPECT_EQ(write_dos_file("A:\\NEW.TXT", "new").back(), 0);
    settle();
  }
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mtype_of(image, "NEW.TXT").value, "new");
}

// A volume for mkfs to make; the name also serves as the test's name, so it may hold letters,
// digits and underscores and nothing else.
struct format_case {
  const char* what;
  int kilobytes;
  std::vector<std::string> mkfs_arguments;
};

class fat_formats : public fat_drive, public ::testing::WithParamInterface<format_case> {};

// Every diskette format and a larger FAT16 volume: wiped, written, labelled.
TEST_P(fat_formats, ExistingVolumeIsUsedAsItIs) {
  const format_case& c = GetParam();
  ASSERT_TRUE(make_formatted_image(image, c.kilobytes, c.mkfs_arguments));
  ASSERT_TRUE(mtools_mkdir(image, "OLD"));
  ASSERT_TRUE(mtools_put(image, "OLD/GONE.TXT", pattern_bytes(9000, 5), "RHS"));
  ASSERT_TRUE(mtools_put(image, "old name here.txt", "old", "A"));
  // Taken before the first DOS call, so that the comparison at the end covers the wipe, the writes
  // and the label together.
  auto geometry_before = minfo_of(image);
  ASSERT_TRUE(geometry_before.ok());
  EXPECT_EQ(flopgen::delete_files("A:"), 0);
  // A third of the volume's nominal size fits every format and still spans many blocks: 1440 KB
  // gives 491520 bytes, exactly 30 blocks.
  const std::string big = pattern_bytes(static_cast<std::size_t>(c.kilobytes) * 1024 / 3, 6);
  EXPECT_EQ(write_dos_file("A:\\BIG.BIN", big).back(), 0);
  EXPECT_EQ(write_dos_file("A:\\a long lower case name.txt", "long").back(), 0);
  const unsigned char label[11] = {'N', 'E', 'W', ' ', 'D', 'I', 'S', 'K', ' ', ' ', ' '};
  EXPECT_EQ(flopgen::drive_set_label(flopgen::the_run().drives, 0, label), 0);
  settle();
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mlabel_of(image).value, "NEW DISK");
  EXPECT_EQ(mtype_of(image, "BIG.BIN").value, big);
  EXPECT_EQ(mtype_of(image, "a long lower case name.txt").value, "long");
  auto files = mtools_files(image);
  ASSERT_TRUE(files.ok());
  // The two new files and nothing else, so the old directory, its protected file and the old long
  // name are all gone.
  EXPECT_EQ(files.value.size(), 2u);
  auto geometry_after = minfo_of(image);
  ASSERT_TRUE(geometry_after.ok());
  // The same serial number and layout show that the wipe emptied the volume in place and did not
  // format it again.
  for (const char* key : {"sectors per fat", "cluster size", "media descriptor byte", "serial number"}) {
    EXPECT_EQ(geometry_after.value[key], geometry_before.value[key]) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(
    table, fat_formats,
    ::testing::Values(format_case{"d360K", 360, {}}, format_case{"d720K", 720, {}}, format_case{"d1200K", 1200, {}},
                      format_case{"d1440K", 1440, {}}, format_case{"d2880K", 2880, {}},
                      format_case{"fat16_32M", 32768, {"-F", "16"}}),
    [](const ::testing::TestParamInfo<format_case>& test) { return std::string(test.param.what); });

// An image that must be turned down, given as the whole contents of the file.
struct unformatted_case {
  const char* what;
  std::string bytes;
};

class fat_unformatted : public fat_drive, public ::testing::WithParamInterface<unformatted_case> {};

TEST_P(fat_unformatted, FailsEveryCallAsNotReadyAndStaysUnchanged) {
  // Replaces the image before the first DOS call, since the drive reads it when it is mounted.
  write_file(image, GetParam().bytes);
  captured_output output = capture_output([] {
    EXPECT_EQ(flopgen::_access("A:\\X", 0), -1);
    EXPECT_EQ(extended_code(), 21);
    EXPECT_EQ(flopgen::_sopen("A:\\NEW.TXT", o_create, sh_denyno, s_iwrite), -1);
    EXPECT_EQ(extended_code(), 21);
    // The wipe returns 0 here too; the failure shows in the drive's notice instead.
    EXPECT_EQ(flopgen::delete_files("A:"), 0);
  });
  // Three calls fail against the same image, yet the notice is expected once.
  EXPECT_EQ(output.err, drive_notice(image, no_fat_volume_why));
  EXPECT_EQ(read_file(image), GetParam().bytes);
}

// Builds an image of full 1.44 MB size whose boot sector is spoiled in one place: value overwrites
// the bytes at offset. Each image thus differs from the others in the field under test.
std::string boot_patched(std::size_t offset, std::string value) {
  std::string bytes(1474560, '\0');
  const unsigned char boot[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0x00, 0x02, 0x01, 0x01, 0x00,
                                0x02, 0xE0, 0x00, 0x40, 0x0B, 0xF0, 0x09, 0x00};
  std::memcpy(bytes.data(), boot, sizeof boot);
  bytes[510] = '\x55';
  bytes[511] = '\xAA';
  // Comes last, so the patch wins over the bytes set above. It replaces as many bytes as it
  // brings, which keeps the image at 1474560 bytes.
  bytes.replace(offset, value.size(), value);
  return bytes;
}

// The zeros are given as std::string with a count, because a literal would end at its first zero
// byte. 3000000 bytes lie just beyond the largest diskette format used here, 2880 KB or 2949120
// bytes.
INSTANTIATE_TEST_SUITE_P(
    table, fat_unformatted,
    // An empty file, or zeros a diskette could be, are formatted afresh
    // instead (fat_media_test).
    ::testing::Values(unformatted_case{"text", "not a diskette at all\n"},
                      unformatted_case{"zeros past any diskette", std::string(3000000, '\0')},
                      unformatted_case{"sector size 0", boot_patched(0x0B, std::string(2, '\0'))},
                      unformatted_case{"no FATs", boot_patched(0x10, std::string(1, '\0'))},
                      unformatted_case{"FAT of size 0", boot_patched(0x16, std::string(2, '\0'))},
                      unformatted_case{"no sectors", boot_patched(0x13, std::string(2, '\0'))}),
    [](const ::testing::TestParamInfo<unformatted_case>& test) {
      std::string name = test.param.what;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

}  // namespace

}  // namespace flopgen_test
