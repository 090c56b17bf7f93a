// A root filled with long names holds what DOS fits: flopgen packs each
// name's slots right after the last, across sector boundaries, as mtools
// does, and --check counts the root as the copy fills it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/preview/fat_needs.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "tests/dos_open_flags.h"
#include "tests/fat_tools.h"
#include "tests/image_on_drive_a.h"
#include "tests/program_run.h"
#include "platform/services/run_state.h"

namespace flopgen_test {

namespace {

constexpr std::size_t root_at = 19 * 512;
constexpr unsigned root_slots = 224;

// Names of 30 to 60 characters, each one its own.
std::string long_name(int i, std::size_t length) {
  std::string name = "file " + std::to_string(i) + " of a layout with long names";
  while (name.size() + 4 < length) name += static_cast<char>('a' + name.size() % 26);
  return name.substr(0, length - 4) + ".txt";
}

std::vector<std::string> layout_of_43() {
  std::vector<std::string> names;
  // 216 slots, 217 root entries with the label.
  for (int i = 1; i <= 43; ++i) names.push_back(long_name(i, std::min<std::size_t>(60, 31 + static_cast<std::size_t>(i * 6 % 31))));
  return names;
}

unsigned slots_of(const std::string& name) { return static_cast<unsigned>((name.size() + 12) / 13 + 1); }

// The layout of 43, and with one more name whose slots bring the root
// (its label's slot counted) to just under, exactly to and just past 224.
struct fill_case {
  const char* what;
  bool one_more;
  int past_full;  // slots the layout with one more takes past the root's 224
};

const fill_case fill_cases[] = {
    {"43 names of 31 to 60 characters", false, 0},
    {"one more, the root one slot short of full", true, -1},
    {"one more, the root full", true, 0},
    {"one more, one slot past full", true, 1},
};

std::vector<std::string> names_of(const fill_case& c) {
  std::vector<std::string> names = layout_of_43();
  if (!c.one_more) return names;
  unsigned used = 1;
  for (const std::string& name : names) used += slots_of(name);
  unsigned wanted = static_cast<unsigned>(static_cast<int>(root_slots) + c.past_full) - used;  // the last name's slots
  EXPECT_GE(wanted, 2u);
  EXPECT_LE(wanted, 21u);
  names.push_back(long_name(99, (wanted - 1) * 13));
  EXPECT_EQ(slots_of(names.back()), wanted);
  return names;
}

unsigned root_entries_used(const std::string& image) {
  std::string bytes = read_file(image);
  unsigned slot = 0;
  while (slot < root_slots && bytes[root_at + slot * 32] != '\0') ++slot;
  return slot;
}

struct filled {
  unsigned files = 0, entries = 0;
};

filled by_mtools(const std::string& image, const std::vector<std::string>& names) {
  EXPECT_TRUE(make_formatted_image(image, 1440));
  EXPECT_TRUE(mtools_label(image, "DISK1"));
  filled f;
  for (const std::string& name : names) f.files += mtools_put(image, name, "x") ? 1u : 0u;
  f.entries = root_entries_used(image);
  return f;
}

filled by_flopgen(const std::string& image, const std::vector<std::string>& names) {
  EXPECT_TRUE(make_formatted_image(image, 1440));
  EXPECT_TRUE(mtools_label(image, "DISK1"));
  filled f;
  for (const std::string& name : names) {
    int handle = flopgen::_sopen(("A:\\" + name).c_str(), o_create, sh_denyno, s_iread_write);
    if (handle < 0) continue;
    f.files += flopgen::_write(handle, "x", 1) == 1 && flopgen::_close(handle) == 0 ? 1u : 0u;
  }
  flopgen::drives_close(flopgen::the_run().drives);
  f.entries = root_entries_used(image);
  return f;
}

unsigned checked(const std::vector<std::string>& names, unsigned* files) {
  const std::uint8_t label[11] = {'D', 'I', 'S', 'K', '1', ' ', ' ', ' ', ' ', ' ', ' '};
  flopgen::fat_root_plan plan = flopgen::fat_plan_root(512, label);
  *files = 0;
  for (const std::string& name : names) {
    flopgen::fat_need need = flopgen::fat_plan_file(&plan, name.c_str(), 1);
    EXPECT_EQ(need.refusal, flopgen::fat_need_taken) << name;
    if (plan.slots <= root_slots) *files += 1;
  }
  return plan.slots;
}

class root_fill : public image_on_drive_a {};

TEST_F(root_fill, HoldsAsManyLongNamesAsMtoolsFitsAndCheckCountsItsEntriesSo) {
  std::printf("[ table   ] %-45s %6s %8s %8s %8s %8s\n", "layout", "files", "mtools", "flopgen", "entries", "--check");
  for (const fill_case& c : fill_cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names = names_of(c);
    filled m = by_mtools(scratch / "MTOOLS.IMG", names);
    filled f = by_flopgen(image, names);
    unsigned check_files = 0;
    unsigned check_entries = checked(names, &check_files);
    std::printf("[ table   ] %-45s %6zu %8u %8u %4u/%-4u %8u\n", c.what, names.size(), m.files, f.files, m.entries,
                f.entries, check_entries);
    EXPECT_EQ(f.files, m.files);
    EXPECT_EQ(f.entries, m.entries);
    bool fits = c.past_full <= 0;
    EXPECT_EQ(f.files, fits ? names.size() : names.size() - 1);
    EXPECT_EQ(check_files, f.files);
    // --check counts what the whole layout would take.
    EXPECT_EQ(check_entries, fits ? f.entries : root_slots + 1);
    EXPECT_TRUE(expect_image_sound(image));
    EXPECT_TRUE(expect_image_sound(scratch / "MTOOLS.IMG"));
  }
}

}  // namespace

}  // namespace flopgen_test
