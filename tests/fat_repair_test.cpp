// What a cut during an earlier write-out leaves, and what fsck.fat mends by
// itself, is mended by the run's first change to the diskette, said in one
// line; a run that only reads changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/dos_open_flags.h"
#include "tests/fat_tools.h"
#include "tests/image_on_drive_a.h"
#include "tests/output_capture.h"
#include "tests/program_run.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

// Damages a formatted diskette image byte by byte, then uses it through the DOS-style calls and
// compares the outcome with a table of damages. Each table row holds a function that spoils the
// image and the words expected on the error stream. The fixture builds a sound image with two
// files, applies the row's damage and keeps the damaged bytes. One test then writes and expects a
// sound image and a single notice; the other only reads and expects those same bytes back.
constexpr std::size_t sector = 512;
// One boot sector and two FAT copies of 9 sectors come first: 1 + 2 * 9 = 19.
constexpr std::size_t root_start = 19 * sector;
// The root's 224 entries of 32 bytes fill 14 sectors, so data starts at sector 33, and 2880 - 33
// leaves 2847 one-sector clusters, numbered 2 to 2848.
constexpr unsigned clusters = 2847;

// One FAT copy (0 or 1) of a 1.44 MB diskette.
void set_fat12(std::string& image, int copy, unsigned cluster, unsigned value) {
  // Two 12-bit entries share three bytes: clusters 600 and 601 start at bytes 900 and 901 of the
  // copy, and both use byte 901.
  std::size_t at = sector + static_cast<std::size_t>(copy) * 9 * sector + cluster * 3 / 2;
  unsigned word = static_cast<unsigned char>(image[at]) | unsigned{static_cast<unsigned char>(image[at + 1])} << 8;
  // An odd cluster owns the upper 12 bits of the word and an even one the lower 12. The mask keeps
  // the neighbour's four bits, so value must fit in 12 bits.
  word = (cluster & 1) != 0 ? (word & 0x000F) | value << 4 : (word & 0xF000) | value;
  image[at] = static_cast<char>(word & 0xFF);
  image[at + 1] = static_cast<char>(word >> 8);
}

void set_both(std::string& image, unsigned cluster, unsigned value) {
  set_fat12(image, 0, cluster, value);
  set_fat12(image, 1, cluster, value);
}

// The slot of the short entry with this 11-byte name in the root.
std::size_t root_entry(const std::string& image, const std::string& name) {
  // Names are compared as stored, 8 + 3 characters padded with spaces and without the dot.
  for (std::size_t at = root_start; at < root_start + 224 * 32; at += 32) {
    if (image.compare(at, 11, name) == 0) return at;
  }
  ADD_FAILURE() << "no entry " << name;
  return root_start;
}

// The text in said starts with the space after the colon; nullptr leaves the wording unchecked.
// The label in what becomes part of the test's name.
struct repair_case {
  const char* what;
  std::function<void(std::string&)> damage;
  const char* said;  // what follows "was mended before writing:"
};

// KEEP.TXT (2 clusters) and "a long kept name.txt" (1) are on the diskette.
const repair_case repairs[] = {
    {"lost_chain",
     [](std::string& image) {
       // No directory entry leads to 600, so the properly ended chain 600, 601, 602 is lost.
       set_both(image, 600, 601);
       set_both(image, 601, 602);
       set_both(image, 602, 0xFFF);
     },
     " 3 lost clusters freed"},
    {"lost_loop", [](std::string& image) {
       // The two clusters point at each other, so this chain has no end mark to stop at.
       set_both(image, 700, 701);
       set_both(image, 701, 700);
     },
     " 2 lost clusters freed"},
    {"copies_differ", [](std::string& image) { set_fat12(image, 1, 800, 0xFFF); }, " its FAT copies made equal"},
    // As fsck.fat -a takes it: the first copy that starts soundly wins.
    {"first_copy_without_its_media_byte", [](std::string& image) { image[sector] = 0; }, " its FAT copies made equal"},
    {"first_copy_without_its_media_byte_and_lost_in_the_second",
     [](std::string& image) {
       // With the first copy's opening byte spoiled the second copy wins, so its mark on cluster
       // 900 counts as a lost cluster.
       image[sector] = 0;
       set_fat12(image, 1, 900, 0xFFF);
     },
     " 1 lost cluster freed, its FAT copies made equal"},
    {"lost_in_the_first_copy_only", [](std::string& image) { set_fat12(image, 0, 900, 0xFFF); },
     " 1 lost cluster freed, its FAT copies made equal"},
    {"short_entry_gone_from_a_long_name",
     [](std::string& image) { image[root_entry(image, "ALONGK~1TXT")] = static_cast<char>(0xE5); },
     " 1 lost cluster freed, 2 stray long-name pieces cleared"},
    {"first_long_name_piece_gone",
     [](std::string& image) { image[root_entry(image, "ALONGK~1TXT") - 2 * 32] = static_cast<char>(0xE5); },
     " 1 stray long-name piece cleared"},
    // A diskette a cut left with every cluster held by nothing.
    {"every_cluster_lost",
     [](std::string& image) {
       // Clusters 2 to 4 belong to the two kept files. The rest become one chain from 5 to 2848,
       // leaving no free cluster, so the new file fits only once they are freed.
       for (unsigned c = 2; c < clusters + 2; ++c) {
         if (c >= 2 && c <= 4) continue;
         set_both(image, c, c + 1 < clusters + 2 ? c + 1 : 0xFFF);
       }
     },
     nullptr},
};

// GoogleTest finds this by name and prints the label instead of the raw bytes of the struct.
void PrintTo(const repair_case& c, std::ostream* out) { *out << c.what; }

class fat_repair : public image_on_drive_a, public ::testing::WithParamInterface<repair_case> {
 protected:
  std::string damaged;

  void SetUp() override {
    image_on_drive_a::SetUp();
    ASSERT_TRUE(make_formatted_image(image, 1440));
    ASSERT_TRUE(mtools_put(image, "KEEP.TXT", std::string(1000, 'k'), "A"));
    ASSERT_TRUE(mtools_put(image, "a long kept name.txt", std::string(100, 'n'), "A"));
    // The damage goes into a copy in memory, which stays as the reference for the read-only test.
    damaged = read_file(image);
    GetParam().damage(damaged);
    write_file(image, damaged);
  }
};

// Creating, writing and removing are several changes in one run, yet the notice may appear only
// once. The drives are closed before the image is judged.
TEST_P(fat_repair, TheFirstWriteMendsItAndSaysSoOnce) {
  const repair_case& c = GetParam();
  const std::string added(60000, 'w');
  captured_output said = capture_output([&] {
    int handle = flopgen::_sopen("A:\\ADDED.DAT", o_create, sh_denyno, s_iread_write);
    // A failed ASSERT leaves only the lambda; the checks after the capture still run.
    ASSERT_GE(handle, 0);
    EXPECT_EQ(flopgen::_write(handle, added.data(), static_cast<unsigned>(added.size())), static_cast<int>(added.size()));
    EXPECT_EQ(flopgen::_close(handle), 0);
    EXPECT_EQ(flopgen::remove("A:\\KEEP.TXT"), 0);
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  });
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mtype_of(image, "ADDED.DAT").value, added);
  const std::string line = "was mended before writing:";
  std::size_t at = said.err.find(line);
  ASSERT_NE(at, std::string::npos) << said.err;
  // Searching from one character past the first hit finds any repetition.
  EXPECT_EQ(said.err.find(line, at + 1), std::string::npos) << "said twice:\n" << said.err;
  if (c.said != nullptr) {
    std::size_t end = said.err.find('\n', at);
    EXPECT_EQ(said.err.substr(at + line.size(), end - at - line.size()), c.said);
  }
}

// The reference is the damaged image, so the damage itself must still be there after listing the
// root and reading a file.
TEST_P(fat_repair, ARunThatOnlyReadsChangesNothing) {
  captured_output said = capture_output([&] {
    flopgen::find_t entry;
    for (unsigned r = flopgen::_dos_findfirst("A:\\*.*", 0x17, &entry); r == 0; r = flopgen::_dos_findnext(&entry)) {
    }
    // Larger than the 1000-byte file, so the count returned shows the file's end was respected.
    char buffer[2000];
    int handle = flopgen::_sopen("A:\\KEEP.TXT", o_rdonly, sh_denyno);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(flopgen::_read(handle, buffer, sizeof buffer), 1000);
    flopgen::_close(handle);
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
  });
  // Compared inside EXPECT_TRUE so that a failure does not print two whole images.
  EXPECT_TRUE(read_file(image) == damaged) << "a run that only read wrote the diskette";
  EXPECT_EQ(said.err.find("mended"), std::string::npos) << said.err;
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(table, fat_repair, ::testing::ValuesIn(repairs),
                         [](const ::testing::TestParamInfo<repair_case>& test) { return test.param.what; });

}  // namespace

}  // namespace flopgen_test
