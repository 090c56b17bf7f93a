// The system area a run hands its LABEL beside the medium
// (FLOPGEN_MEDIUM_HELD_X): label takes it for what the medium holds, and
// reads none of it from the medium, only when it came with the medium
// handed for that drive and is whole and matches; anything else is ignored
// and the medium read as without one. strace judges what label reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <regex>
#include <string>

#include "platform/fat/fat_held_area.h"
#include "platform/fat/fat_services.h"
#include "tests/fat_tools.h"
#include "tests/medium_lock.h"
#include "tests/program_run.h"
#include "tests/run_with_deadline.h"

namespace flopgen_test {

namespace {

using flopgen::fat_held_header;

constexpr int medium_fd = 7;
constexpr int held_fd = 8;
constexpr std::size_t sector = 512;
const char* const strace_path = "/usr/bin/strace";

unsigned word_at(const std::string& bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]) | unsigned{static_cast<unsigned char>(bytes[offset + 1])} << 8;
}

std::uint8_t* bytes_of(std::string& text) { return reinterpret_cast<std::uint8_t*>(text.data()); }

// Where the image's root starts and its data, in sectors, from its own parameter block.
struct area {
  std::size_t root;
  std::size_t data;
};

area area_of(const std::string& image) {
  std::size_t tables = static_cast<unsigned char>(image[0x10]) * std::size_t{word_at(image, 0x16)};
  std::size_t root = word_at(image, 0x0E) + tables;
  return {root, root + word_at(image, 0x11) * 32 / sector};
}

// The copy a run hands: every sector of the system area present, as the
// image holds it, but for an entry in the root only the copy has. Where
// label takes the copy, its root write carries that entry to the medium.
std::string copy_of(const std::string& image) {
  area a = area_of(image);
  std::string copy(flopgen::fat_held_header_size, '\0');
  std::uint8_t* header = bytes_of(copy);
  flopgen::put_bytes_field(header, fat_held_header.magic, flopgen::fat_held_magic);
  flopgen::put_field(header, fat_held_header.version, flopgen::fat_held_version);
  flopgen::put_field(header, fat_held_header.state, static_cast<std::uint32_t>(flopgen::fat_held_state::handed));
  flopgen::put_field(header, fat_held_header.sector_bytes, sector);
  flopgen::put_field(header, fat_held_header.serial, flopgen::get32(reinterpret_cast<const std::uint8_t*>(image.data()) + 0x27));
  flopgen::put_field(header, fat_held_header.medium_bytes_low, static_cast<std::uint32_t>(image.size()));
  flopgen::put_field(header, fat_held_header.medium_bytes_high, 0);
  flopgen::put_field(header, fat_held_header.sector_count, static_cast<std::uint32_t>(a.data));
  for (std::size_t s = 0; s < a.data; ++s) header[fat_held_header.present.offset + s / 8] |= static_cast<std::uint8_t>(1u << (s % 8));
  std::string system = image.substr(0, a.data * sector);
  // Slot 1, right after OLD.TXT's: an empty file, no cluster.
  std::string ghost = "GHOST   TXT";
  ghost += '\x20';
  ghost.resize(32, '\0');
  system.replace(a.root * sector + 32, 32, ghost);
  return copy + system;
}

struct copy_case {
  const char* what;
  std::function<void(std::string& copy)> change;  // done to a sound copy
  bool medium_handed;
  bool taken;
};

void PrintTo(const copy_case& c, std::ostream* out) { *out << c.what; }

void set(std::string& copy, flopgen::fat_field field, std::uint32_t value) { flopgen::put_field(bytes_of(copy), field, value); }

std::uint32_t get(std::string& copy, flopgen::fat_field field) { return flopgen::get_field(bytes_of(copy), field); }

const copy_case copy_cases[] = {
    {"sound", [](std::string&) {}, true, true},
    {"handed_without_the_medium", [](std::string&) {}, false, false},
    {"another_magic", [](std::string& c) { c[3] ^= 0x20; }, true, false},
    {"another_version", [](std::string& c) { set(c, fat_held_header.version, flopgen::fat_held_version + 1); }, true, false},
    {"already_returned",
     [](std::string& c) { set(c, fat_held_header.state, static_cast<std::uint32_t>(flopgen::fat_held_state::returned)); },
     true, false},
    {"no_state_at_all", [](std::string& c) { set(c, fat_held_header.state, 0); }, true, false},
    {"sectors_of_another_size", [](std::string& c) { set(c, fat_held_header.sector_bytes, 1024); }, true, false},
    {"sectors_of_no_size", [](std::string& c) { set(c, fat_held_header.sector_bytes, 0); }, true, false},
    {"a_serial_its_boot_sector_lacks",
     [](std::string& c) { set(c, fat_held_header.serial, get(c, fat_held_header.serial) + 1); }, true, false},
    {"another_medium_size",
     [](std::string& c) { set(c, fat_held_header.medium_bytes_low, get(c, fat_held_header.medium_bytes_low) + 512); },
     true, false},
    {"a_medium_past_4_GiB", [](std::string& c) { set(c, fat_held_header.medium_bytes_high, 1); }, true, false},
    {"a_byte_short", [](std::string& c) { c.pop_back(); }, true, false},
    {"a_byte_long", [](std::string& c) { c.push_back('\0'); }, true, false},
    {"only_its_header", [](std::string& c) { c.resize(flopgen::fat_held_header_size); }, true, false},
    {"shorter_than_its_header", [](std::string& c) { c.resize(flopgen::fat_held_header_size - 1); }, true, false},
    // Whole as its header says, but the boot sector's system area is longer.
    {"a_system_area_shorter_than_its_boot_sectors",
     [](std::string& c) {
       set(c, fat_held_header.sector_count, get(c, fat_held_header.sector_count) - 1);
       c.resize(c.size() - sector);
     },
     true, false},
    {"more_sectors_than_it_can_mark",
     [](std::string& c) {
       set(c, fat_held_header.sector_count, flopgen::fat_held_most_sectors + 1);
       c.resize(flopgen::fat_held_header_size + (flopgen::fat_held_most_sectors + 1) * sector);
     },
     true, false},
    {"no_boot_sector_present", [](std::string& c) { c[fat_held_header.present.offset] &= '\xFE'; }, true, false},
    {"a_boot_sector_of_no_volume", [](std::string& c) { c[flopgen::fat_held_header_size + 0x0D] = 0; }, true, false},
    // A 720 KB diskette's system area is 14 sectors: a copy of one, whole and
    // sound by itself, is no copy of a 1.44 MB medium.
    {"a_boot_sector_of_another_layout",
     [](std::string& c) {
       std::uint8_t* boot = bytes_of(c) + flopgen::fat_held_header_size;
       flopgen::put_field(boot, flopgen::fat_boot_root_entries, 112);
       flopgen::put_field(boot, flopgen::fat_boot_total_sectors_16, 1440);
       flopgen::put_field(boot, flopgen::fat_boot_sectors_per_fat, 3);
     },
     true, false},
};

// The reads label made of the image below its data, as strace -y shows them.
int system_area_reads(const std::string& trace, const std::string& image, std::size_t data_bytes) {
  std::regex read("pread64\\(\\d+<([^>]*)>, .*, (\\d+), (\\d+)\\) = ");
  int found = 0;
  std::string::size_type at = 0;
  for (std::string::size_type end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
    std::smatch m;
    std::string line = trace.substr(at, end - at);
    if (!std::regex_search(line, m, read) || m[1] != image) continue;
    found += std::stoull(m[3]) < data_bytes;
  }
  return found;
}

class held_area : public ::testing::TestWithParam<copy_case> {};

TEST_P(held_area, IsTakenForTheMediumOnlyWithTheMediumWholeAndMatching) {
  if (::access(strace_path, X_OK) != 0) GTEST_SKIP() << "no strace";
  const copy_case& c = GetParam();
  scratch_folder scratch;
  std::string image = scratch / "DISK.IMG";
  ASSERT_TRUE(make_formatted_image(image, 1440));
  ASSERT_TRUE(mtools_put(image, "OLD.TXT", pattern_bytes(3000, 1)));
  std::string bytes = read_file(image);
  std::string copy = copy_of(bytes);
  c.change(copy);
  int memory = ::memfd_create("held", MFD_CLOEXEC);
  ASSERT_GE(memory, 0);
  ASSERT_EQ(::pwrite(memory, copy.data(), copy.size(), 0), static_cast<ssize_t>(copy.size()));
  int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Held as the handing run holds it, where it is handed.
  if (c.medium_handed) {
    ASSERT_TRUE(lock_as_a_run_does(fd));
  }
  std::string trace = scratch / "trace";
  child_end end = run_with_deadline(
      [&] {
        int err = ::open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::dup2(err, 2) != 2 || ::dup2(memory, held_fd) != held_fd) ::_exit(125);
        if (c.medium_handed && ::dup2(fd, medium_fd) != medium_fd) ::_exit(125);
        if (!c.medium_handed) ::close(fd);
        ::setenv("FLOPGEN_DRIVE_A", image.c_str(), 1);
        if (c.medium_handed) ::setenv("FLOPGEN_MEDIUM_FD_A", std::to_string(medium_fd).c_str(), 1);
        ::setenv("FLOPGEN_MEDIUM_HELD_A", std::to_string(held_fd).c_str(), 1);
        ::setenv("FLOPGEN_LOCK_WAIT_MS", "500", 1);
        // The leak checker cannot run under a tracer; a sanitized build stops then.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
        ::execl(strace_path, strace_path, "-qq", "-y", "-e", "trace=pread64", "-o", trace.c_str(), FLOPGEN_LABEL_BINARY,
                "A:HANDED", static_cast<char*>(nullptr));
        ::_exit(126);
      },
      60);
  ::close(fd);
  std::string after(copy.size(), '\0');
  ASSERT_EQ(::pread(memory, after.data(), after.size(), 0), static_cast<ssize_t>(copy.size()));
  ::close(memory);
  EXPECT_EQ(end.status, 0) << read_file(scratch / "err");
  EXPECT_TRUE(expect_image_sound(image));
  EXPECT_EQ(mlabel_of(image).value, "HANDED");
  area a = area_of(bytes);
  int reads = system_area_reads(read_file(trace), image, a.data * sector);
  auto root = mdir_all(image);
  ASSERT_TRUE(root.ok());
  bool ghost = false;
  for (const mdir_entry& entry : root.value) ghost = ghost || entry.name() == "GHOST.TXT";
  EXPECT_EQ(ghost, c.taken) << "the root label wrote came from " << (ghost ? "the copy" : "the medium");
  if (c.taken) {
    EXPECT_EQ(reads, 0) << read_file(trace);
    // Handed back with the root and the boot sector as label left them.
    EXPECT_EQ(after[fat_held_header.state.offset], static_cast<char>(flopgen::fat_held_state::returned));
    std::string now = read_file(image);
    std::size_t header = flopgen::fat_held_header_size;
    EXPECT_EQ(after.substr(header, sector), now.substr(0, sector));
    EXPECT_EQ(after.substr(header + a.root * sector, (a.data - a.root) * sector),
              now.substr(a.root * sector, (a.data - a.root) * sector));
  } else {
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(copy == after) << "a copy label did not take is left as handed";
  }
}

INSTANTIATE_TEST_SUITE_P(table, held_area, ::testing::ValuesIn(copy_cases),
                         [](const ::testing::TestParamInfo<copy_case>& test) { return test.param.what; });

}  // namespace

}  // namespace flopgen_test
