// A label change reads only what the volume's survey needs (the boot
// sector, the FAT copies, the root and the other directories), never a
// file's data, and writes only the boot sector and the root.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/drives/drives.h"
#include "platform/host/host_calls.h"
#include "tests/fat_tools.h"
#include "tests/image_on_drive_a.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

// Runs a label change through substituted host calls that check each offset against byte ranges
// worked out from the image itself. Reads outside the ranges fail, while writes outside them go
// through and are only noted. The ranges and the noted offsets live in vectors shared by the
// helpers and the test, so the ranges must be set once the image is filled and before the host
// table is swapped. Afterwards the test checks the noted offsets, the new label and that the file
// listing is unchanged.
struct byte_range {
  long long from;
  long long to;
};

// Where the label may read, and what it did read or write outside that.
std::vector<byte_range> readable;
std::vector<byte_range> writable;
// These sit at file level because the substituted calls take no context argument through which a
// test could pass its own lists.
std::vector<long long> reads_outside;
std::vector<long long> writes_outside;

// The whole request must fit in one range, whose end is exclusive: with {0, 512}, 512 bytes at 0
// pass, but 512 bytes at 256 end at 768 and fail. Neighbouring ranges are not joined, so a request
// spanning two of them counts as outside.
bool inside(const std::vector<byte_range>& ranges, long long offset, std::size_t count) {
  for (const byte_range& range : ranges) {
    if (offset >= range.from && offset + static_cast<long long>(count) <= range.to) return true;
  }
  return false;
}

// Everything else on the medium is unreadable, as a damaged diskette's is.
long read_only_allowed(int fd, void* buffer, std::size_t count, long long offset) {
  if (!inside(readable, offset, count)) {
    reads_outside.push_back(offset);
    errno = EIO;
    return -1;
  }
  return flopgen::real_host_calls.read_at(fd, buffer, count, offset);
}

// The write is carried out even when it is out of place, so the label change runs to its end and
// the test can report the stray offsets.
long write_noting_place(int fd, const void* buffer, std::size_t count, long long offset) {
  if (!inside(writable, offset, count)) writes_outside.push_back(offset);
  return flopgen::real_host_calls.write_at(fd, buffer, count, offset);
}

// Low byte first: 0x00 0x02 gives 512. The casts keep bytes from 0x80 up from being sign-extended
// where char is signed.
unsigned word_at(const std::string& bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]) | unsigned{static_cast<unsigned char>(bytes[offset + 1])} << 8;
}

// The system area and the clusters of the root's folders (each one
// cluster long), from the image's own parameter block; the boot sector and
// the root to write.
void allow_label_sectors(const std::string& image) {
  // With 512-byte sectors, 1 reserved sector, two tables of 9 sectors and 224 root entries, the
  // root starts at 512 + 2 * 4608 = 9728 and the data at 9728 + 7168 = 16896.
  long long sector = word_at(image, 0x0B);
  long long first_table = word_at(image, 0x0E) * sector;
  long long table_bytes = word_at(image, 0x16) * sector;
  long long copies = static_cast<unsigned char>(image[0x10]);
  long long root = first_table + copies * table_bytes;
  long long root_bytes = word_at(image, 0x11) * 32LL;
  long long data = root + root_bytes;
  long long cluster_bytes = static_cast<unsigned char>(image[0x0D]) * sector;
  readable = {{0, data}};
  for (long long at = root; at < data; at += 32) {
    // A first byte of 0 marks an unused entry and 0xE5 a deleted one; what such a slot still holds
    // must not open up a cluster for reading.
    bool live = image[static_cast<std::size_t>(at)] != '\0' && static_cast<unsigned char>(image[static_cast<std::size_t>(at)]) != 0xE5;
    if (!live || (image[static_cast<std::size_t>(at + 11)] & 0x10) == 0) continue;
    // Cluster numbers start at 2, so a folder whose entry says 2 lies right at the start of the
    // data area.
    long long first = data + (word_at(image, static_cast<std::size_t>(at + 26)) - 2) * cluster_bytes;
    readable.push_back({first, first + cluster_bytes});
  }
  writable = {{0, sector}, {root, data}};
  // The vectors outlive a test case, so offsets noted by an earlier one are dropped here.
  reads_outside.clear();
  writes_outside.clear();
}

struct label_case {
  const char* what;
  int kilobytes;
  std::vector<std::string> mkfs_arguments;
  int root_files;
  int folders;  // each with a file in it
  const char* old_label;  // null: none
};

class label_reads : public image_on_drive_a, public ::testing::WithParamInterface<label_case> {};

TEST_P(label_reads, LabelsReadingNoFileDataAndWritingOnlyTheBootSectorAndRoot) {
  const label_case& c = GetParam();
  ASSERT_TRUE(make_formatted_image(image, c.kilobytes, c.mkfs_arguments));
  if (c.old_label != nullptr) {
    ASSERT_TRUE(mtools_label(image, c.old_label));
  }
  for (int i = 0; i < c.root_files; ++i) {
    ASSERT_TRUE(mtools_put(image, "FILE" + std::to_string(i) + ".TXT", pattern_bytes(700, static_cast<unsigned>(i))));
  }
  for (int i = 0; i < c.folders; ++i) {
    std::string folder = "DIR" + std::to_string(i);
    ASSERT_TRUE(mtools_mkdir(image, folder));
    ASSERT_TRUE(mtools_put(image, folder + "/INSIDE.TXT", pattern_bytes(3000, static_cast<unsigned>(i))));
  }
  auto files_before = mtools_files(image);
  // This must follow the last mtools call that adds something, since the folders' clusters are
  // taken from the image as it stands now.
  allow_label_sectors(read_file(image));
  // A copy of the real table with two entries replaced; the other calls still reach the host
  // unchanged.
  flopgen::host_call_table guarded = flopgen::real_host_calls;
  guarded.read_at = read_only_allowed;
  guarded.write_at = write_noting_place;
  flopgen::host = &guarded;
  const unsigned char label[11] = {'Z', 'U', '_', 'O', 'R', ' ', ' ', ' ', ' ', ' ', ' '};
  int result = flopgen::drive_set_label(flopgen::the_run().drives, 0, label);
  // Closing happens while the guarded table is still in place, so reads and writes made by the
  // close are checked too.
  int closed = flopgen::drives_close(flopgen::the_run().drives);
  // The host pointer must leave the local table before the test returns. No ASSERT stands between
  // the swap and this line, as a failing one would return early and leave the pointer dangling.
  flopgen::host = &flopgen::real_host_calls;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(closed, 0);
  // The streamed text is evaluated only when the expectation fails, that is when the vector has a
  // first element.
  EXPECT_TRUE(reads_outside.empty()) << reads_outside.size() << " reads outside, the first at " << reads_outside[0];
  EXPECT_TRUE(writes_outside.empty()) << writes_outside.size() << " writes outside, the first at " << writes_outside[0];
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mlabel_of(image).value, "ZU_OR");
  auto files_after = mtools_files(image);
  ASSERT_TRUE(files_before.ok() && files_after.ok());
  // Equal sizes are asserted, not just expected, because the loop below indexes both lists with
  // one counter.
  ASSERT_EQ(files_after.value.size(), files_before.value.size());
  for (std::size_t i = 0; i < files_before.value.size(); ++i) {
    const mtools_file& before = files_before.value[i];
    const mtools_file& after = files_after.value[i];
    EXPECT_EQ(after.path + ":" + std::to_string(after.size) + ":" + std::to_string(after.mtime),
              before.path + ":" + std::to_string(before.size) + ":" + std::to_string(before.mtime));
  }
}

// The many_folders case puts 70 entries in the root, 2240 bytes, so they run over several 512-byte
// sectors. The last argument names each test after its case, so the names must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    table, label_reads,
    ::testing::Values(label_case{"blank_1440K", 1440, {}, 0, 0, nullptr},
                      label_case{"files_and_folders_1440K", 1440, {}, 12, 6, "OLD"},
                      label_case{"many_folders_fat16", 32768, {"-F", "16"}, 30, 40, nullptr},
                      label_case{"old_label_fat16", 32768, {"-F", "16"}, 3, 5, "OLD LABEL"}),
    [](const ::testing::TestParamInfo<label_case>& test) { return test.param.what; });

}  // namespace

}  // namespace flopgen_test
