// The boot sector's label field: kept equal to the root's label where the
// boot sector has one, and never written into a boot sector without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/drives/drives.h"
#include "tests/fat_tools.h"
#include "tests/image_on_drive_a.h"
#include "tests/program_run.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

std::string boot_sector_of(const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  std::string bytes(512, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in ? bytes : std::string();
}

void overwrite(const std::string& image, std::streamoff offset, const std::string& bytes) {
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct boot_label_case {
  const char* what;
  bool extended_block;
};

class fat_boot_label : public image_on_drive_a, public ::testing::WithParamInterface<boot_label_case> {};

TEST_P(fat_boot_label, FollowsTheRootLabelOnlyWhereTheBootSectorHoldsTheField) {
  const boot_label_case& c = GetParam();
  ASSERT_TRUE(make_formatted_image(image, 1440));
  if (!c.extended_block) {
    // An older boot sector: its code starts where the extended block would
    // be, and no signature byte marks a label field.
    std::string code(0x3E - 0x24, '\0');
    for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<char>(0x90 + i);
    overwrite(image, 0x24, code);
  }
  const std::string before = boot_sector_of(image);
  ASSERT_EQ(before.size(), 512u);
  ASSERT_EQ(before[0x26] == 0x29, c.extended_block);

  const unsigned char label[11] = {'N', 'E', 'W', ' ', 'D', 'I', 'S', 'K', ' ', ' ', ' '};
  ASSERT_EQ(flopgen::drive_set_label(flopgen::the_run().drives, 0, label), 0);
  flopgen::drives_close(flopgen::the_run().drives);

  std::string expected = before;
  if (c.extended_block) expected.replace(0x2B, 11, "NEW DISK   ");
  EXPECT_EQ(boot_sector_of(image), expected);
  EXPECT_EQ(mlabel_of(image).value, "NEW DISK");
  // fsck.fat takes a missing field for an empty label that differs, and
  // would copy the label over the code.
  if (c.extended_block) {
    EXPECT_TRUE(expect_image_sound(image));
  }
}

INSTANTIATE_TEST_SUITE_P(table, fat_boot_label,
                         ::testing::Values(boot_label_case{"extended_block", true},
                                           boot_label_case{"no_extended_block", false}),
                         [](const ::testing::TestParamInfo<boot_label_case>& test) {
                           return std::string(test.param.what);
                         });

}  // namespace

}  // namespace flopgen_test
