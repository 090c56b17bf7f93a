// LABEL's two places cut apart: the root's label entry is the label (DOS
// reads it there, and fsck.fat mends the boot sector's copy from it), so it
// goes out first and alone; a cut before the copy leaves the new label with
// a stale copy, which the next label makes equal again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/drives/drives.h"
#include "tests/fat_tools.h"
#include "tests/fault_host.h"
#include "tests/image_on_drive_a.h"
#include "tests/program_run.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

constexpr long long sector_bytes = 512;
constexpr int boot_label_offset = 43;
constexpr int label_length = 11;

unsigned word_at(const std::string& bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]) | unsigned{static_cast<unsigned char>(bytes[offset + 1])} << 8;
}

long long root_offset(const std::string& image) {
  return (word_at(image, 0x0E) + static_cast<unsigned char>(image[0x10]) * word_at(image, 0x16)) * sector_bytes;
}

std::string boot_label(const std::string& image) { return image.substr(boot_label_offset, label_length); }

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

struct label_start {
  const char* what;
  int kilobytes;
  std::vector<std::string> mkfs_arguments;
  const char* old_label;  // null: none
};

class label_cut : public image_on_drive_a, public ::testing::WithParamInterface<label_start> {};

TEST_P(label_cut, WritesTheRootEntryFirstSoACutLeavesTheNewLabelAndTheNextLabelMendsItsCopy) {
  const label_start& c = GetParam();
  ASSERT_TRUE(make_formatted_image(image, c.kilobytes, c.mkfs_arguments));
  if (c.old_label != nullptr) {
    ASSERT_TRUE(mtools_label(image, c.old_label));
  }
  std::string before = read_file(image);
  std::vector<positioned_write> writes;
  {
    fault_guard logging;
    const unsigned char label[label_length] = {'N', 'E', 'W', ' ', 'O', 'N', 'E', ' ', ' ', ' ', ' '};
    EXPECT_EQ(flopgen::drive_set_label(flopgen::the_run().drives, 0, label), 0);
    EXPECT_EQ(flopgen::drives_close(flopgen::the_run().drives), 0);
    writes = logged_positioned_writes();
  }
  long long root = root_offset(before);
  int root_write = -1;
  int boot_write = -1;
  for (int i = 0; i < static_cast<int>(writes.size()); ++i) {
    const positioned_write& w = writes[static_cast<std::size_t>(i)];
    if (w.offset == 0) boot_write = i;
    if (w.offset >= root && w.bytes.find("NEW ONE") != std::string::npos) root_write = i;
  }
  ASSERT_GE(root_write, 0);
  ASSERT_GE(boot_write, 0);
  const positioned_write& entry = writes[static_cast<std::size_t>(root_write)];
  const positioned_write& copy = writes[static_cast<std::size_t>(boot_write)];
  EXPECT_LT(root_write, boot_write);
  EXPECT_GT(copy.barriers_before, entry.barriers_before) << "the two places may land in either order";

  // Cut at the barrier after the entry: whatever came before it is there.
  std::string cut = before;
  for (const positioned_write& w : writes) {
    if (w.barriers_before <= entry.barriers_before) cut.replace(static_cast<std::size_t>(w.offset), w.bytes.size(), w.bytes);
  }
  std::string cut_image = scratch / "CUT.IMG";
  write_bytes(cut_image, cut);
  EXPECT_EQ(mlabel_of(cut_image).value, "NEW ONE");
  EXPECT_EQ(boot_label(cut), boot_label(before));
  // fsck.fat's own repair takes the root's label too.
  std::string repaired = scratch / "REPAIRED.IMG";
  write_bytes(repaired, cut);
  run_tool({"fsck.fat", "-a", repaired});
  EXPECT_EQ(boot_label(read_file(repaired)), "NEW ONE    ");

  // The next label, with the same name or another, leaves both places equal.
  for (const char* next : {"NEW ONE", "OTHER"}) {
    SCOPED_TRACE(next);
    write_bytes(cut_image, cut);
    tool_options options;
    options.environment = {{"FLOPGEN_DRIVE_A", cut_image}};
    tool_run run = run_tool({FLOPGEN_LABEL_BINARY, std::string("A:") + next}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string mended = read_file(cut_image);
    std::string padded = (std::string(next) + "           ").substr(0, label_length);
    EXPECT_EQ(boot_label(mended), padded);
    EXPECT_EQ(mlabel_of(cut_image).value, next);
    EXPECT_TRUE(expect_image_sound(cut_image));
  }
}

INSTANTIATE_TEST_SUITE_P(table, label_cut,
                         ::testing::Values(label_start{"blank_1440K", 1440, {}, nullptr},
                                           label_start{"labelled_1440K", 1440, {}, "OLD"},
                                           label_start{"labelled_fat16", 32768, {"-F", "16"}, "OLD LABEL"}),
                         [](const ::testing::TestParamInfo<label_start>& test) { return test.param.what; });

}  // namespace

}  // namespace flopgen_test
