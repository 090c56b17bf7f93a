// libFuzzer target: the input is the disk image behind drive A:. Each run
// lists the whole tree, reads some files, writes over a few and adds one to
// a few subdirectories, wipes the drive, writes two new files and a label,
// then checks that nothing was written outside the image and that what was
// written whole reads back.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diskops/diskops.h"
#include "platform/dos.h"
#include "platform/dos_fcntl.h"
#include "platform/drives.h"
#include "platform/fat/fat_services.h"

namespace {

using flopgen::find_t;

constexpr std::size_t read_budget = std::size_t{1} << 20;
constexpr int files_to_read = 8;
constexpr int directories_to_walk = 256;
// No FAT directory numbers more slots than this, so a longer listing loops.
constexpr long listing_ceiling = 65536 + 2;
constexpr std::size_t drive_path_room = flopgen::max_drive_path_length + 1;
constexpr unsigned every_kind = 0x17;
constexpr unsigned masks[] = {0x00, 0x16, 0x08, 0x17};
constexpr unsigned char label[11] = {'F', 'U', 'Z', 'Z', 'E', 'D', ' ', ' ', ' ', ' ', ' '};
const char* const label_listed = "FUZZED";

const char* const short_file = "A:\\NEW.TXT";
const char* const long_file = "A:\\a long lower-case name.text";
constexpr unsigned short_file_parts[] = {1000, 2072};
constexpr unsigned long_file_bytes = 5000;
const char* const added_name = "added by the fuzzer.txt";
constexpr unsigned added_file_bytes = 1500;
constexpr unsigned overwrite_parts[] = {300, 1200};
constexpr int files_to_overwrite = 2;
constexpr int directories_to_grow = 2;

int image_fd = -1;
std::string image_path;

[[noreturn]] void fail(const char* why) {
  const char prefix[] = "fat_image_fuzz: ";
  (void)!::write(2, prefix, sizeof prefix - 1);
  (void)!::write(2, why, std::strlen(why));
  (void)!::write(2, "\n", 1);
  std::abort();
}

void remove_image() {
  if (!image_path.empty()) ::unlink(image_path.c_str());
}

void set_up_once() {
  if (image_fd >= 0) return;
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/fat_image_fuzz.XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  image_fd = ::mkstemp(buffer.data());
  if (image_fd < 0) fail("cannot create the image file");
  image_path = buffer.data();
  std::atexit(remove_image);
  if (::setenv("FLOPGEN_DRIVE_A", image_path.c_str(), 1) != 0) fail("cannot set FLOPGEN_DRIVE_A");
  flopgen::drives_keep_quiet();
}

void put_image(const std::uint8_t* data, std::size_t size) {
  if (::ftruncate(image_fd, static_cast<off_t>(size)) != 0) fail("cannot size the image");
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::pwrite(image_fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) fail("cannot write the image");
    done += static_cast<std::size_t>(n);
  }
}

// The bytes a volume claims, as the boot sector gives them (0 if none).
std::uint64_t claimed_bytes(const std::uint8_t* data, std::size_t size) {
  if (size < 512) return 0;
  std::uint64_t bytes_per_sector = data[0x0B] | data[0x0C] << 8;
  std::uint64_t total = data[0x13] | data[0x14] << 8;
  if (total == 0) {
    total = std::uint64_t{data[0x20]} | std::uint64_t{data[0x21]} << 8 | std::uint64_t{data[0x22]} << 16 |
            std::uint64_t{data[0x23]} << 24;
  }
  return bytes_per_sector * total;
}

// Nothing past the volume may change, and nothing at all on a medium that
// holds no volume or is shorter than its volume (that one is write-protected).
void check_image(const std::uint8_t* data, std::size_t size) {
  off_t end = ::lseek(image_fd, 0, SEEK_END);
  if (end != static_cast<off_t>(size)) fail("the image changed size: something was written outside it");
  std::uint64_t claimed = claimed_bytes(data, size);
  // No volume at all (claimed 0) may not be written either.
  std::size_t from = claimed == 0 || claimed > size ? 0 : static_cast<std::size_t>(claimed);
  std::vector<std::uint8_t> now(size - from);
  for (std::size_t done = 0; done < now.size();) {
    ssize_t n = ::pread(image_fd, now.data() + done, now.size() - done, static_cast<off_t>(from + done));
    if (n <= 0) fail("cannot read the image back");
    done += static_cast<std::size_t>(n);
  }
  if (!now.empty() && std::memcmp(now.data(), data + from, now.size()) != 0) {
    fail(from == 0 ? "a medium without a whole volume was written" : "bytes past the end of the volume changed");
  }
}

// What a listing may hand out for the attribute mask it was given.
void check_entry(const find_t& entry, unsigned mask) {
  if (::strnlen(entry.name, sizeof entry.name) == sizeof entry.name) fail("a listed name has no end");
  if ((entry.attrib & 0x3F) == 0x0F) fail("a long-name piece was listed as an entry");
  if ((entry.attrib & flopgen::_A_VOLID) != 0) {
    if ((mask & flopgen::_A_VOLID) == 0) fail("a label was listed without the label bit in the mask");
    return;
  }
  if (mask == flopgen::_A_VOLID) fail("a label-only listing gave something else");
  unsigned hidden_kinds = flopgen::_A_HIDDEN | flopgen::_A_SYSTEM | flopgen::_A_SUBDIR;
  if ((entry.attrib & hidden_kinds & ~mask) != 0) fail("a listing gave an entry its mask leaves out");
}

bool is_dot_entry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

unsigned char pattern_byte(std::size_t index, std::size_t salt) {
  return static_cast<unsigned char>((index * 131 + salt * 7 + (index >> 9)) & 0xFF);
}

// Writes count bytes in parts; true when every byte was taken.
bool write_parts(int handle, const unsigned* parts, std::size_t part_count, std::size_t salt) {
  std::vector<unsigned char> bytes;
  std::size_t at = 0;
  bool whole = true;
  for (std::size_t p = 0; p < part_count; ++p) {
    bytes.resize(parts[p]);
    for (unsigned i = 0; i < parts[p]; ++i) bytes[i] = pattern_byte(at + i, salt);
    int n = flopgen::_write(handle, bytes.data(), parts[p]);
    if (n < -1 || n > static_cast<int>(parts[p])) fail("_write gave a count out of range");
    if (n != static_cast<int>(parts[p])) whole = false;
    at += parts[p];
  }
  return whole;
}

// True when the file was created, written whole and closed without error.
bool write_file(const char* path, const unsigned* parts, std::size_t part_count, std::size_t salt) {
  int handle = flopgen::_sopen(path, flopgen::O_CREAT | flopgen::O_TRUNC | flopgen::O_WRONLY | flopgen::O_BINARY,
                               flopgen::SH_DENYNO, flopgen::S_IREAD | flopgen::S_IWRITE);
  if (handle < 0) return false;
  bool whole = write_parts(handle, parts, part_count, salt);
  return flopgen::_close(handle) == 0 && whole;
}

// A file written whole must read back the same.
void check_read_back(const char* path, std::size_t length, std::size_t salt) {
  int handle = flopgen::_sopen(path, flopgen::O_RDONLY | flopgen::O_BINARY, flopgen::SH_DENYNO);
  if (handle < 0) fail("a file written whole cannot be opened again");
  std::vector<unsigned char> bytes(length + 1);
  std::size_t total = 0;
  for (;;) {
    unsigned want = static_cast<unsigned>(bytes.size() - total);
    if (want == 0) break;
    int n = flopgen::_read(handle, bytes.data() + total, want);
    if (n < 0) fail("a file written whole cannot be read again");
    if (n == 0) break;
    total += static_cast<unsigned>(n);
  }
  flopgen::_close(handle);
  if (total != length) fail("a file written whole reads back with another length");
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] != pattern_byte(i, salt)) fail("a file written whole reads back different bytes");
  }
}

struct walk_state {
  std::size_t bytes_left;
  int files_left;
  int overwrites_left;  // existing files written over in place
  int additions_left;   // subdirectories given a new file
  int directories_left;
  unsigned mask_seed;
};

template <typename Visit>
void list(const char* directory, unsigned mask, Visit visit) {
  char pattern[drive_path_room];
  if (flopgen::_snprintf(pattern, sizeof pattern, "%s\\*.*", directory) < 0) return;
  // Heap records: a deep walk nests one per level.
  auto record = std::make_unique<find_t>();
  long count = 0;
  for (unsigned status = flopgen::_dos_findfirst(pattern, mask, record.get()); status == 0;
       status = flopgen::_dos_findnext(record.get())) {
    if (++count > listing_ceiling) fail("a listing never ends");
    check_entry(*record, mask);
    visit(*record);
  }
}

void read_file(const char* path, walk_state* state) {
  if (state->files_left <= 0 || state->bytes_left == 0) return;
  state->files_left -= 1;
  struct flopgen::_stat status {};
  bool known = flopgen::_stat(path, &status) == 0;
  int handle = flopgen::_sopen(path, flopgen::O_RDONLY | flopgen::O_BINARY, flopgen::SH_DENYNO);
  if (handle < 0) return;
  if (!known) fail("a file opens that _stat does not find");
  std::uint64_t total = 0;
  char buffer[4096];
  while (state->bytes_left > 0) {
    unsigned want = static_cast<unsigned>(std::min(sizeof buffer, state->bytes_left));
    int n = flopgen::_read(handle, buffer, want);
    if (n < -1 || n > static_cast<int>(want)) fail("_read gave a count out of range");
    if (n <= 0) break;
    total += static_cast<unsigned>(n);
    state->bytes_left -= static_cast<unsigned>(n);
  }
  if (total > static_cast<std::uint64_t>(status.st_size)) fail("a file read past its size");
  flopgen::_close(handle);
  if (state->overwrites_left <= 0) return;
  state->overwrites_left -= 1;
  // Over whatever chain the image gives it; only the counts can be judged.
  handle = flopgen::_sopen(path, flopgen::O_WRONLY | flopgen::O_BINARY, flopgen::SH_DENYNO);
  if (handle < 0) return;
  write_parts(handle, overwrite_parts, 2, 3);
  flopgen::_close(handle);
}

// Grows a subdirectory by a new file, which must read back at once.
void add_file(const char* directory, walk_state* state) {
  if (state->additions_left <= 0) return;
  state->additions_left -= 1;
  char path[drive_path_room];
  if (flopgen::_snprintf(path, sizeof path, "%s\\%s", directory, added_name) < 0) return;
  const unsigned parts[] = {added_file_bytes};
  if (write_file(path, parts, 1, 4)) check_read_back(path, added_file_bytes, 4);
}

void walk(const char* directory, int depth, walk_state* state) {
  if (state->directories_left <= 0) return;
  state->directories_left -= 1;
  if (depth > 0) add_file(directory, state);
  list(directory, masks[(state->mask_seed + static_cast<unsigned>(depth)) % 4], [](const find_t&) {});
  list(directory, every_kind, [&](const find_t& entry) {
    if (is_dot_entry(entry.name)) return;
    // A path that does not fit is passed over, as a real program would.
    char path[drive_path_room];
    if (flopgen::_snprintf(path, sizeof path, "%s\\%s", directory, entry.name) < 0) return;
    struct flopgen::_stat status {};
    flopgen::_stat(path, &status);
    flopgen::_access(path, 0);
    if ((entry.attrib & flopgen::_A_SUBDIR) != 0) {
      walk(path, depth + 1, state);
    } else {
      read_file(path, state);
    }
  });
}

void write_files(bool* short_whole, bool* long_whole) {
  *short_whole = write_file(short_file, short_file_parts, 2, 1);
  const unsigned long_parts[] = {long_file_bytes};
  *long_whole = write_file(long_file, long_parts, 1, 2);
  if (!*long_whole) return;
  flopgen::utimbuf times{315532800 + 86400 * 400, 315532800 + 86400 * 400};
  flopgen::_utime(long_file, &times);
  if (flopgen::_chmod(long_file, flopgen::S_IREAD) == 0) {
    int handle = flopgen::_sopen(long_file, flopgen::O_WRONLY | flopgen::O_BINARY, flopgen::SH_DENYNO);
    if (handle >= 0) fail("a read-only file opened for writing");
    flopgen::_chmod(long_file, flopgen::S_IREAD | flopgen::S_IWRITE);
  }
}

// A label set without error is the one label a fresh mount lists, and the
// boot sector's copy (when it has the field) says the same.
void check_label(const std::uint8_t* data, std::size_t size) {
  int labels = 0;
  list("A:", flopgen::_A_VOLID, [&](const find_t& entry) {
    labels += 1;
    if (std::strcmp(entry.name, label_listed) != 0) fail("the label set is not the label listed");
  });
  if (labels != 1) fail("a label set without error is not listed exactly once");
  if (size < 512 || data[0x26] != 0x29) return;
  unsigned char field[11];
  if (::pread(image_fd, field, sizeof field, 0x2B) != static_cast<ssize_t>(sizeof field)) fail("cannot read the boot sector back");
  if (std::memcmp(field, label, sizeof field) != 0) fail("the boot sector's label field was not set");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  set_up_once();
  put_image(data, size);
  walk_state state{read_budget,         files_to_read,       files_to_overwrite,
                   directories_to_grow, directories_to_walk, size > 0 ? data[size / 2] : 0u};
  for (unsigned mask : masks) list("A:", mask, [](const find_t&) {});
  walk("A:", 0, &state);
  flopgen::delete_files("A:");
  bool short_whole = false;
  bool long_whole = false;
  write_files(&short_whole, &long_whole);
  bool labelled = flopgen::fat_set_label(0, label) == 0;
  // The next mount reads everything afresh from the image.
  flopgen::drives_close();
  if (labelled) check_label(data, size);
  if (short_whole) check_read_back(short_file, short_file_parts[0] + short_file_parts[1], 1);
  if (long_whole) check_read_back(long_file, long_file_bytes, 2);
  flopgen::drives_close();
  check_image(data, size);
  return 0;
}
