// libFuzzer target: the input is the disk image behind drive A:. Each run
// lists the whole tree, reads some files, writes over a few and adds one to
// a few subdirectories, wipes the drive, writes two new files and a label,
// then checks that nothing was written outside the image, that what was
// written whole reads back, and that the volume is consistent (no shared
// clusters, every size fits its chain, every first cluster allocated).
// The last bytes of the input also choose extras: a missing image (made
// blank by the drive), filling the root with files, filling the volume by
// the copy in 16 KiB blocks, long names that share an alias base, and a
// failing n-th write to the image (EIO, ENOSPC or a short count).
#include <dirent.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialogue/catalogue.h"
#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_fcntl.h"
#include "platform/dos/run_configuration.h"
#include "platform/drives/drives.h"
#include "platform/services/run_state.h"
#include "platform/fat/fat_services.h"
#include "platform/host/host_calls.h"
#include "tests/volume_check.h"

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

// The image lives alone in a folder of its own, so a leftover beside it shows.
std::string image_folder;
std::string image_path;
std::string source_path;  // the host file the volume is filled from
std::size_t source_bytes = 0;
bool set_up = false;
// The run's messages go nowhere; findings and sanitizer reports go here.
int report_fd = 2;
int quiet_fd = -1;

void say(const std::string& text) { (void)!::write(report_fd, text.data(), text.size()); }

[[noreturn]] void fail(const char* why) {
  say(std::string("fat_image_fuzz: ") + why + "\n");
  std::abort();
}

void remove_files() {
  if (!image_path.empty()) ::unlink(image_path.c_str());
  if (!source_path.empty()) ::unlink(source_path.c_str());
  if (!image_folder.empty()) ::rmdir(image_folder.c_str());
}

// ---- A failing write to the image, chosen by the input ----

enum write_fault_kind { no_fault, fault_eio, fault_enospc, fault_short };

struct write_fault {
  write_fault_kind kind = no_fault;
  int nth = 0;                    // the write that fails, counted from 1
  bool fail_after_short = false;  // the write after a short one fails with EIO
  int seen = 0;
  bool fired = false;
};
write_fault armed_fault;
flopgen::host_call_table faulty_calls;

long faulty_write_at(int fd, const void* buffer, std::size_t count, long long offset) {
  write_fault& f = armed_fault;
  int call = ++f.seen;
  if (f.kind != no_fault && call == f.nth) {
    f.fired = true;
    if (f.kind == fault_short) return flopgen::real_host_calls.write_at(fd, buffer, count / 2, offset);
    errno = f.kind == fault_enospc ? ENOSPC : EIO;
    return -1;
  }
  if (f.kind == fault_short && f.fail_after_short && call == f.nth + 1) {
    errno = EIO;
    return -1;
  }
  return flopgen::real_host_calls.write_at(fd, buffer, count, offset);
}

void arm(const write_fault& fault) {
  armed_fault = fault;
  flopgen::host = &faulty_calls;
}

void disarm() { flopgen::host = &flopgen::real_host_calls; }

void set_up_once() {
  if (set_up) return;
  set_up = true;
  const char* folder = std::getenv("TMPDIR");
  std::string base = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp");
  std::string name = base + "/fat_image_fuzz.XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) fail("cannot create the image folder");
  image_folder = buffer.data();
  image_path = image_folder + "/A.IMG";
  source_path = image_folder + ".source";
  std::atexit(remove_files);
  // Drive A: is the image, whatever the environment says.
  flopgen::run_configuration configuration = flopgen::run_configuration_from_environment();
  configuration.drive_values[0] = image_path;
  flopgen::drives_keep_quiet(flopgen::run_state_begin(configuration).drives);
  // The copy reports in the dialogue's language, chosen before any copy.
  flopgen::msgs = flopgen::eng_msgs;
  faulty_calls = flopgen::real_host_calls;
  faulty_calls.write_at = faulty_write_at;
  report_fd = ::dup(2);
  std::FILE* null = std::fopen("/dev/null", "wb");
  quiet_fd = null != nullptr ? ::dup(::fileno(null)) : -1;
  if (null != nullptr) std::fclose(null);
  if (report_fd < 0 || quiet_fd < 0) fail("cannot set up the report streams");
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report_fd)));
}

// The copy's and the drives' messages would flood the fuzzer's log.
void hush(bool quiet) { ::dup2(quiet ? quiet_fd : report_fd, 2); }

// Scratch files go through the real host table: dos_fcntl.h rules out fcntl.h.
const flopgen::host_call_table& real = flopgen::real_host_calls;

int create_file(const std::string& path) {
  int fd = real.open_at(flopgen::host_cwd, path.c_str(),
                        flopgen::host_open_write | flopgen::host_open_create | flopgen::host_open_truncate, 0600);
  if (fd < 0) fail("cannot create a scratch file");
  return fd;
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    long n = real.write_at(fd, data + done, size - done, static_cast<long long>(done));
    if (n <= 0) fail("cannot write a scratch file");
    done += static_cast<std::size_t>(n);
  }
}

// By name each time: a drive that makes a blank image renames a new file in.
void put_image(const std::uint8_t* data, std::size_t size) {
  int fd = create_file(image_path);
  write_all(fd, data, size);
  real.close(fd);
}

bool read_image(std::vector<std::uint8_t>* bytes) {
  int fd = real.open_at(flopgen::host_cwd, image_path.c_str(), flopgen::host_open_read, 0);
  if (fd < 0) return false;
  long long end = real.size_of(fd);
  bytes->assign(static_cast<std::size_t>(end > 0 ? end : 0), 0);
  for (std::size_t done = 0; done < bytes->size();) {
    long n = real.read_at(fd, bytes->data() + done, bytes->size() - done, static_cast<long long>(done));
    if (n <= 0) fail("cannot read the image back");
    done += static_cast<std::size_t>(n);
  }
  real.close(fd);
  return true;
}

// The bytes a volume claims, as the boot sector gives them (0 if none).
std::uint64_t claimed_bytes(const std::uint8_t* data, std::size_t size) {
  if (size < 512) return 0;
  std::uint64_t bytes_per_sector = data[0x0B] | unsigned{data[0x0C]} << 8;
  std::uint64_t total = data[0x13] | unsigned{data[0x14]} << 8;
  if (total == 0) {
    total = std::uint64_t{data[0x20]} | std::uint64_t{data[0x21]} << 8 | std::uint64_t{data[0x22]} << 16 |
            std::uint64_t{data[0x23]} << 24;
  }
  return bytes_per_sector * total;
}

// Nothing past the volume may change, and nothing at all on a medium that
// holds no volume or is shorter than its volume (that one is write-protected).
void check_image(const std::uint8_t* data, std::size_t size, const std::vector<std::uint8_t>& now) {
  if (now.size() != size) fail("the image changed size: something was written outside it");
  std::uint64_t claimed = claimed_bytes(data, size);
  // No volume at all (claimed 0) may not be written either.
  std::size_t from = claimed == 0 || claimed > size ? 0 : static_cast<std::size_t>(claimed);
  if (from < size && std::memcmp(now.data() + from, data + from, size - from) != 0) {
    fail(from == 0 ? "a medium without a whole volume was written" : "bytes past the end of the volume changed");
  }
}

// The only damage a run may leave is lost clusters; on an image that was
// damaged before, the run answers only for what it made.
void check_consistency(const flopgen_test::volume_facts* before, const std::vector<std::uint8_t>& now) {
  flopgen_test::volume_facts after = flopgen_test::check_volume(now.data(), now.size());
  std::vector<std::string> damage;
  if (before == nullptr || before->damage.empty()) {
    damage = after.damage;
    if (!after.volume) damage.push_back("no volume: " + after.not_volume_why);
  } else {
    damage = flopgen_test::damage_by_run(*before, after);
  }
  if (damage.empty()) return;
  std::string text = "fat_image_fuzz: the volume is inconsistent after the run";
  text += before == nullptr ? " (a blank image)" : before->damage.empty() ? " (it was consistent)" : " (it was damaged)";
  text += ":\n";
  for (std::size_t i = 0; i < damage.size() && i < 20; ++i) text += "  " + damage[i] + "\n";
  say(text);
  fail("damage worse than lost clusters");
}

// Nothing but the image may be left in its folder (no half-made blank one).
void check_folder_clean() {
  DIR* folder = ::opendir(image_folder.c_str());
  if (folder == nullptr) fail("cannot list the image folder");
  for (dirent* entry; (entry = ::readdir(folder)) != nullptr;) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "A.IMG") continue;
    say("fat_image_fuzz: left beside the image: " + name + "\n");
    ::closedir(folder);
    fail("a scratch file was left beside the image");
  }
  ::closedir(folder);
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
void check_label(const std::vector<std::uint8_t>& now) {
  int labels = 0;
  list("A:", flopgen::_A_VOLID, [&](const find_t& entry) {
    labels += 1;
    if (std::strcmp(entry.name, label_listed) != 0) fail("the label set is not the label listed");
  });
  if (labels != 1) fail("a label set without error is not listed exactly once");
  if (now.size() < 512 || now[0x26] != 0x29) return;
  if (std::memcmp(now.data() + 0x2B, label, sizeof label) != 0) fail("the boot sector's label field was not set");
}

// ---- The extras the input's last bytes choose ----

struct run_plan {
  bool blank = false;        // no image at the name: the drive makes a blank one
  bool fill_root = false;
  bool fill_volume = false;
  bool collide = false;
  write_fault fault;
  std::size_t fill_bytes = 0;
  int collisions = 0;
};

run_plan plan_of(const std::uint8_t* data, std::size_t size) {
  run_plan plan;
  if (size < 4) return plan;
  unsigned choice = data[size - 1];
  unsigned number = data[size - 2];
  unsigned amount = data[size - 3];
  unsigned extra = data[size - 4];
  // The costly extras are the rarer ones, so CI's bounded run sees many images.
  plan.blank = (choice & 0x03) == 0x03;
  plan.fill_root = (choice & 0x8C) == 0x8C;
  plan.collide = (choice & 0x0C) == 0x04;
  plan.fill_volume = (choice & 0xF0) == 0xF0;
  plan.fault.kind = static_cast<write_fault_kind>(extra >> 6);
  plan.fault.nth = 1 + static_cast<int>(number + 256 * (extra >> 4 & 3));
  plan.fault.fail_after_short = (extra & 0x08) != 0;
  // Up to about 1.4 diskettes, ending anywhere in a 16 KiB block.
  plan.fill_bytes = (amount % 128) * 16384 + (extra & 0x07) * 2039;
  plan.collisions = 5 + static_cast<int>(amount % 60);
  return plan;
}

// A file the run was told is whole; it must read back after a remount,
// unless the write that failed came after that was said (in the write-out
// at the end, which no call of the file could report).
struct promise {
  std::string path;
  std::size_t length;
  std::size_t salt;
  bool fault_fired_before;
};
std::vector<promise> promises;

void promise_file(const std::string& path, std::size_t length, std::size_t salt) {
  promises.push_back({path, length, salt, armed_fault.fired});
}

void keep_promises() {
  for (const promise& p : promises) {
    if (p.fault_fired_before || !armed_fault.fired) check_read_back(p.path.c_str(), p.length, p.salt);
  }
}

void write_and_promise(const std::string& path, std::size_t length, std::size_t salt) {
  const unsigned parts[] = {static_cast<unsigned>(length)};
  if (write_file(path.c_str(), parts, 1, salt)) promise_file(path, length, salt);
}

// Until the root takes no more: a FAT12 root of 224 entries, or fewer.
void fill_root() {
  char path[drive_path_room];
  for (int i = 0; i < 600; ++i) {
    std::snprintf(path, sizeof path, "A:\\R%03d.TXT", i);
    std::size_t before = promises.size();
    write_and_promise(path, 10 + static_cast<std::size_t>(i % 40), 100 + static_cast<std::size_t>(i));
    if (promises.size() == before) break;
  }
}

// Long names whose aliases share one 6-character base: ~1 to ~9, then more.
void collide(int count) {
  char path[drive_path_room];
  for (int i = 0; i < count; ++i) {
    std::snprintf(path, sizeof path, "A:\\Collide name number %d.text", i);
    write_and_promise(path, 20 + static_cast<std::size_t>(i), 300 + static_cast<std::size_t>(i));
  }
}

constexpr std::size_t fill_salt = 9;

void make_source(std::size_t bytes) {
  if (bytes == source_bytes) return;
  std::vector<std::uint8_t> content(bytes);
  for (std::size_t i = 0; i < bytes; ++i) content[i] = pattern_byte(i, fill_salt);
  int fd = create_file(source_path);
  write_all(fd, content.data(), content.size());
  real.close(fd);
  source_bytes = bytes;
}

// The copy in 16 KiB blocks, from a host file that may not fit.
void fill_volume(std::size_t bytes) {
  make_source(bytes);
  const char* destination = "A:\\FILL.BIN";
  if (flopgen::copy_the_file(source_path.c_str(), destination) == 0) promise_file(destination, bytes, fill_salt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  set_up_once();
  run_plan plan = plan_of(data, size);
  // A 0-byte file is formatted afresh like a missing one.
  bool blank = plan.blank || size == 0;
  if (plan.blank) {
    ::unlink(image_path.c_str());
  } else {
    put_image(data, size);
  }
  std::unique_ptr<flopgen_test::volume_facts> before;
  if (!blank) before = std::make_unique<flopgen_test::volume_facts>(flopgen_test::check_volume(data, size));
  promises.clear();
  hush(true);
  arm(plan.fault);

  walk_state state{read_budget,         files_to_read,       files_to_overwrite,
                   directories_to_grow, directories_to_walk, size > 0 ? data[size / 2] : 0u};
  for (unsigned mask : masks) list("A:", mask, [](const find_t&) {});
  walk("A:", 0, &state);
  flopgen::delete_files("A:");
  bool short_whole = false;
  bool long_whole = false;
  write_files(&short_whole, &long_whole);
  if (short_whole) promise_file(short_file, short_file_parts[0] + short_file_parts[1], 1);
  if (long_whole) promise_file(long_file, long_file_bytes, 2);
  if (plan.collide) collide(plan.collisions);
  if (plan.fill_root) fill_root();
  if (plan.fill_volume) fill_volume(plan.fill_bytes);
  bool labelled = flopgen::drive_set_label(flopgen::the_run().drives, 0, label) == 0;
  bool labelled_before_fault = armed_fault.fired;
  // The next mount reads everything afresh from the image.
  flopgen::drives_close(flopgen::the_run().drives);
  disarm();

  std::vector<std::uint8_t> now;
  bool image_there = read_image(&now);
  if (labelled && image_there && (labelled_before_fault || !armed_fault.fired)) check_label(now);
  keep_promises();
  flopgen::drives_close(flopgen::the_run().drives);
  hush(false);
  check_folder_clean();
  if (blank) {
    // A failed blank image leaves nothing at the name; a made one is sound.
    if (image_there && !now.empty()) check_consistency(nullptr, now);
    else if (!armed_fault.fired) fail("no blank image was made, and no write failed");
    return 0;
  }
  if (!image_there) fail("the image is gone");
  check_image(data, size, now);
  if (before->volume) check_consistency(before.get(), now);
  return 0;
}
