#include "platform/drives/drives.h"
#include "platform/drives/folder_index.h"
#include "platform/drives/open_trouble.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/platform_notice.h"
#include "platform/drives/blank_image.h"
#include "platform/drives/drive_ops.h"
#include "platform/drives/layout_guard.h"
#include "platform/drives/write_out_progress.h"
#include "platform/fat/fat_services.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

constexpr int setting_room = max_path_length + 1;

struct drive_state {
  fat_volume* volume;
  char medium_path[setting_room];  // what volume was mounted from
  int medium;                      // a changer's medium now in the drive, from 1
  bool accessed;                   // since that medium went in
  bool explained;
  bool fault_told;                 // a write fault was said
  bool root_full_told;
  bool full_told;
  bool blank_told;
  char news_told[200];             // what the driver said of its volume last, so a reread does not repeat it
  bool inheritance_looked_at;      // FLOPGEN_MEDIUM_FD_X, taken once at most
  // The medium left open while a child's changes are read afresh, so no
  // one else takes it meanwhile.
  bool kept;
  int kept_fd;
  bool kept_writable;
  bool kept_is_device;
  bool handed;                     // its medium is inheritable for the child now running
  int handed_fd;
  // The medium now in the drive could not be used: every call fails at
  // once until the operator may have changed it, at the next key wait.
  bool unusable;
};

drive_state drives[drive_letters];
bool explanations_quiet = false;
bool write_out_failed = false;
void (*end_run_at_write_fault)() = nullptr;
// How long a medium held by another program is waited for.
constexpr int lock_wait_milliseconds = 3000;
constexpr int lock_retry_milliseconds = 100;
char last_trouble[setting_room + 128];

const char* drive_setting(int drive) {
  char variable[] = "FLOPGEN_DRIVE_?";
  variable[sizeof variable - 2] = static_cast<char>('A' + drive);
  const char* value = host_environment(variable);
  if (value != nullptr && value[0] != '\0') return value;
  return host_default_device(drive);
}

// Past the changer's number field at at ("%d", or zero-padded "%0Nd"),
// or null when at starts none.
const char* number_field_end(const char* at, int* width) {
  const char* digits = at + 1;
  bool padded = *digits == '0';
  int w = 0;
  const char* end = digits;
  // Capped so a long run of digits cannot overflow.
  for (; *end >= '0' && *end <= '9'; ++end) w = std::min(w * 10 + (*end - '0'), 10);
  if (*end != 'd' || (w != 0 && !padded) || w > 9) return nullptr;
  *width = w;
  return end + 1;
}

// The number fields of a value, the first one's place and width; "%%" is
// a literal '%' and any other '%' stays as it is.
int find_number_field(const char* setting, const char** field, const char** after, int* width) {
  int fields = 0;
  for (const char* at = setting; *at != '\0'; ++at) {
    if (*at != '%') continue;
    if (at[1] == '%') {
      ++at;
      continue;
    }
    int w = 0;
    const char* end = number_field_end(at, &w);
    if (end == nullptr) continue;
    if (fields++ == 0) {
      *field = at;
      *after = end;
      *width = w;
    }
    at = end - 1;
  }
  return fields;
}

// The medium's path: the value with "%%" made '%' and the number put in
// the field; false for a value with more than one field or too long.
bool medium_path(const char* setting, int medium, char* path) {
  const char* field = nullptr;
  const char* after = nullptr;
  int width = 0;
  if (find_number_field(setting, &field, &after, &width) > 1) return false;
  char number[16];
  int digits = 0;
  for (int n = medium; n > 0 || digits == 0; n /= 10) number[digits++] = static_cast<char>('0' + n % 10);
  while (digits < width) number[digits++] = '0';
  int length = 0;
  for (const char* at = setting; *at != '\0';) {
    if (length + digits >= setting_room) return false;
    if (at == field) {
      for (int i = digits; i > 0; --i) path[length++] = number[i - 1];
      at = after;
      continue;
    }
    path[length++] = *at;
    at += at[0] == '%' && at[1] == '%' ? 2 : 1;
  }
  path[length] = '\0';
  return true;
}

bool is_changer(const char* setting) {
  const char* field = nullptr;
  const char* after = nullptr;
  int width = 0;
  return find_number_field(setting, &field, &after, &width) == 1;
}

// Why medium_path refused the value.
const char* setting_trouble(const char* setting) {
  const char* field = nullptr;
  const char* after = nullptr;
  int width = 0;
  if (find_number_field(setting, &field, &after, &width) > 1) {
    return "cannot be used: it has more than one number field (%% stands for a literal %)";
  }
  return "cannot be used: the name is too long";
}

// Once per drive and run, so a wipe's many calls do not repeat it.
void explain_once(int drive, const char* setting, const char* why) {
  if (drives[drive].explained) return;
  drives[drive].explained = true;
  _snprintf(last_trouble, sizeof last_trouble, "drive %c: (%s) %s", 'A' + drive, setting, why);
  if (!explanations_quiet) platform_notice("%s", last_trouble);
}

bool under_dev(const char* path) { return std::strncmp(path, "/dev/", 5) == 0; }

// An exclusive open of a block device fails while it is mounted or
// another program holds it so: it is never written then.
int refuse_busy_device(int drive, const char* path) {
  explain_once(drive, path, "is in use: the device is mounted or another program holds it");
  return -1;
}

// ASCII letters in any case, as DOS's VERIFY takes them.
bool is_word(const char* value, const char* word) {
  for (; *word != '\0'; ++value, ++word) {
    char c = *value >= 'A' && *value <= 'Z' ? static_cast<char>(*value - 'A' + 'a') : *value;
    if (c != *word) return false;
  }
  return *value == '\0';
}

// FLOPGEN_VERIFY: on or off; without it, devices are verified and image
// files are not. -1 (said) for any other value: nothing is written then
// unchecked where checking was asked for.
int verify_setting(int drive, const char* path, bool is_device, bool* verify) {
  const char* value = host_environment("FLOPGEN_VERIFY");
  if (value == nullptr || value[0] == '\0') {
    *verify = is_device;
    return 0;
  }
  bool on = is_word(value, "on");
  if (on || is_word(value, "off")) {
    *verify = on;
    return 0;
  }
  explain_once(drive, path, "cannot be used: FLOPGEN_VERIFY must be on or off");
  return -1;
}

// A blank image is a file: checked only where FLOPGEN_VERIFY asks it.
int place_blank_image(int drive, const char* path) {
  bool verify = false;
  if (verify_setting(drive, path, false, &verify) != 0) return -1;
  const char* trouble = nullptr;
  if (blank_image_place(path, {drive, drives[drive].medium}, verify, &trouble) == 0) return 0;
  explain_once(drive, path, trouble);
  return -1;
}

// A missing image is made a blank diskette first; a missing device stays
// missing. A file that is there, empty ones included, is the medium: one
// that holds nothing is formatted where it is, once locked (made_blank).
int look_at_medium(int drive, const char* path, host_file_info* info) {
  bool found = host->info_at(host_cwd, path, true, info) == 0;
  if (!found && errno != ENOENT) {
    explain_once(drive, path, "cannot be used: it cannot be looked at");
    return -1;
  }
  if (found) return 0;
  if (under_dev(path)) {
    explain_once(drive, path, "cannot be used: no such device");
    return -1;
  }
  if (place_blank_image(drive, path) != 0) return -1;
  if (host->info_at(host_cwd, path, true, info) == 0) return 0;
  explain_once(drive, path, "cannot be used: the image cannot be created");
  return -1;
}

// Why fat_mount found no volume it trusts, for the drive's notice.
const char* unformatted_trouble() {
  static char why[128];
  const char* reason = fat_take_refusal();
  if (reason == nullptr) return "cannot be used: it holds no FAT12 or FAT16 volume";
  _snprintf(why, sizeof why, "cannot be used: %s", reason);
  return why;
}

bool no_diskette(int error) { return error == ENOENT || error == ENXIO || error == ENOMEDIUM || error == ENODEV; }

// A device may open for writing with its diskette write-protected and
// refuse each write; a write of nothing asks it so, changing nothing.
bool refuses_writing(int fd) {
  if (host->write_at(fd, "", 0, 0) == 0) return false;
  return errno == EPERM || errno == EROFS || errno == EACCES;
}

// Opens the medium for writing if it can be, else as write-protected.
int open_medium(int drive, const char* path, bool* writable, bool* is_device) {
  host_file_info info;
  *writable = true;
  *is_device = false;
  if (look_at_medium(drive, path, &info) != 0) return -1;
  if (info.kind == host_kind_directory) {
    explain_once(drive, path, "cannot be used: it is a folder, not an image");
    return -1;
  }
  *is_device = host_counts_as_device(info.kind);
  int fd = host->open_at(host_cwd, path, host_open_read | host_open_write | (*is_device ? host_open_exclusive : 0), 0);
  if (fd >= 0 && *is_device && refuses_writing(fd)) {
    *writable = false;
    explain_once(drive, path, "is write-protected: the diskette refuses writing");
    return fd;
  }
  if (fd >= 0) return fd;
  if (errno == EBUSY) return refuse_busy_device(drive, path);
  if (no_diskette(errno)) {
    explain_once(drive, path, "cannot be used: no diskette in the drive");
    return -1;
  }
  fd = host->open_at(host_cwd, path, host_open_read, 0);
  if (fd < 0) {
    explain_once(drive, path, medium_open_trouble(errno, info));
    return -1;
  }
  *writable = false;
  explain_once(drive, path, "is write-protected: it cannot be opened for writing");
  return fd;
}

// Another run, or a label someone else started, may hold the medium for
// a while: it is waited for, but not for ever.
int lock_medium(int drive, const char* path, int fd) {
  for (int waited = 0; host->lock(fd) != 0; waited += lock_retry_milliseconds) {
    if (errno != EWOULDBLOCK) {
      explain_once(drive, path, "cannot be used: it cannot be locked");
      return -1;
    }
    if (waited >= lock_wait_milliseconds) {
      explain_once(drive, path, "is in use by another program");
      return -1;
    }
    host_sleep_milliseconds(lock_retry_milliseconds);
  }
  return 0;
}

// Whether fd is still the file at path: a blank image put in place over
// an empty one while this run waited for its lock is not.
bool still_at_name(int fd, const char* path) {
  host_file_info held;
  host_file_info named;
  if (host->info_at(fd, "", true, &held) != 0 || host->info_at(host_cwd, path, true, &named) != 0) return false;
  return held.device == named.device && held.inode == named.inode;
}

int open_locked_medium(int drive, const char* path, bool* writable, bool* is_device) {
  constexpr int tries = 3;
  for (int attempt = 0; attempt < tries; ++attempt) {
    int fd = open_medium(drive, path, writable, is_device);
    if (fd < 0) return -1;
    // Only a writer is kept out: what cannot write the medium needs no lock.
    if (*writable && lock_medium(drive, path, fd) != 0) {
      host->close(fd);
      return -1;
    }
    if (*is_device || still_at_name(fd, path)) return fd;
    host->close(fd);
  }
  explain_once(drive, path, "cannot be used: it keeps being replaced by another program");
  return -1;
}

// A descriptor number from the environment, or -1; the standard three
// are never a medium.
int descriptor_number(const char* value) {
  if (value == nullptr || *value < '0' || *value > '9') return -1;
  long number = 0;
  for (; *value >= '0' && *value <= '9'; ++value) {
    number = number * 10 + (*value - '0');
    if (number > 1 << 20) return -1;
  }
  return *value == '\0' && number > 2 ? static_cast<int>(number) : -1;
}

// The run that started this program hands it the medium it holds
// (FLOPGEN_MEDIUM_FD_X): opening it afresh would wait for that run's lock.
// Taken only when it is open on this very medium, for reading and writing
// where each write lands where it is put (not appended), and only once;
// anything else is ignored.
int inherited_medium(int drive, const char* path, bool* writable, bool* is_device) {
  drive_state& state = drives[drive];
  if (state.inheritance_looked_at) return -1;
  state.inheritance_looked_at = true;
  char variable[] = "FLOPGEN_MEDIUM_FD_?";
  variable[sizeof variable - 2] = static_cast<char>('A' + drive);
  int fd = descriptor_number(host_environment(variable));
  if (fd < 0) return -1;
  constexpr int read_and_write = host_open_read | host_open_write;
  int flags = host->open_flags_of(fd);
  if (flags < 0 || (flags & (read_and_write | host_open_append)) != read_and_write) return -1;
  host_file_info held;
  host_file_info named;
  if (host->info_at(fd, "", true, &held) != 0 || host->info_at(host_cwd, path, true, &named) != 0) return -1;
  if (held.device != named.device || held.inode != named.inode || held.kind == host_kind_directory) return -1;
  *is_device = host_counts_as_device(held.kind);
  // A device may still refuse each write: its diskette is write-protected.
  *writable = !*is_device || !refuses_writing(fd);
  // Not handed on to a command this one runs, unless it is handed anew.
  host->set_inheritable(fd, false);
  return fd;
}

// The medium kept open since a child ran, when it is still this one.
int kept_medium(int drive, const char* path, bool* writable, bool* is_device) {
  drive_state& state = drives[drive];
  if (!state.kept || std::strcmp(state.medium_path, path) != 0) return -1;
  state.kept = false;
  *writable = state.kept_writable;
  *is_device = state.kept_is_device;
  return state.kept_fd;
}

// Why the medium could not be read at the mount.
const char* unreadable_trouble(int error) {
  static char why[128];
  if (error == EINVAL) return unformatted_trouble();
  if (no_diskette(error)) return "cannot be used: no diskette in the drive";
  _snprintf(why, sizeof why, "cannot be used: it cannot be read (%s)", std::strerror(error));
  return why;
}

// A diskette that holds nothing is formatted as a missing image is made,
// and said once per drive and run; true when it holds a volume now. An
// empty file, all a power cut leaves of a new image, is made silently, as
// a missing one is.
bool made_blank(int drive, const char* path, int fd, bool is_device, bool writable, bool verify) {
  if (!writable) return false;
  int error = errno;
  long long bytes = host->size_of(fd);
  int made = fat_format_if_empty({fd, is_device, verify, bytes}, {drive, drives[drive].medium});
  if (made < 0) explain_once(drive, path, "cannot be used: it holds nothing, and cannot be formatted");
  if (made <= 0) {
    errno = error;
    return false;
  }
  // The refusal of the volume that was not there yet explains nothing now.
  fat_take_refusal();
  if (!drives[drive].blank_told && !explanations_quiet && (bytes != 0 || is_device)) {
    drives[drive].blank_told = true;
    platform_notice("drive %c: (%s) held nothing: formatted as a blank diskette", 'A' + drive, path);
  }
  return true;
}

// A repair or damage of the volume, said once for the medium; the same news
// of a medium read afresh after a command is not said again.
void tell_volume_news(void* context, fat_news, const char* text) {
  drive_state* state = static_cast<drive_state*>(context);
  int drive = static_cast<int>(state - drives);
  char line[sizeof state->news_told];
  _snprintf(line, sizeof line, "drive %c: (%s) %s", 'A' + drive, state->medium_path, text);
  if (std::strcmp(line, state->news_told) == 0) return;
  std::strcpy(state->news_told, line);
  if (!explanations_quiet) platform_notice("%s", line);
}

int mount_medium(int drive, const char* path) {
  bool writable = false;
  bool is_device = false;
  int fd = kept_medium(drive, path, &writable, &is_device);
  if (fd < 0) fd = inherited_medium(drive, path, &writable, &is_device);
  // A medium opened afresh may be another diskette than the host last
  // read, even one with the same serial: what the host holds of it is
  // dropped. One kept or handed over was not out of the run's hands.
  bool opened_afresh = fd < 0;
  if (fd < 0) fd = open_locked_medium(drive, path, &writable, &is_device);
  if (fd < 0) return -1;
  // Whoever holds the image may clear what a killed run left beside it.
  if (opened_afresh && writable && !is_device) blank_image_sweep(path);
  bool verify = false;
  if (verify_setting(drive, path, is_device, &verify) != 0) {
    host->close(fd);
    return -1;
  }
  if (is_device && opened_afresh) host->forget_cached(fd);
  fat_volume* volume = nullptr;
  bool mounted = fat_mount(fd, writable, is_device, &volume) == 0;
  if (!mounted && errno == EINVAL && made_blank(drive, path, fd, is_device, writable, verify)) {
    mounted = fat_mount(fd, writable, is_device, &volume) == 0;
  }
  if (!mounted) {
    explain_once(drive, path, unreadable_trouble(errno));
    host->close(fd);
    return -1;
  }
  fat_set_verify(volume, verify);
  std::strcpy(drives[drive].medium_path, path);
  fat_set_news_teller(volume, tell_volume_news, &drives[drive]);
  // A diskette drive writes a cylinder in a second or so: worth watching.
  if (is_device) fat_set_write_watcher(volume, write_out_progress_written, nullptr);
  drives[drive].volume = volume;
  std::strcpy(drives[drive].medium_path, path);
  return 0;
}

// A medium that did not take what was written is said once per drive,
// and the run cannot end as if it had; in a run that asked for it, it ends
// the run there, as DOS stops at a write fault.
void note_write_fault(int drive) {
  write_out_failed = true;
  if (drives[drive].fault_told) return;
  drives[drive].fault_told = true;
  char letter = static_cast<char>('A' + drive);
  _snprintf(last_trouble, sizeof last_trouble,
            "drive %c: (%s) write fault: the medium did not take what was written, so the diskette now in drive %c: "
            "is incomplete",
            letter, drives[drive].medium_path, letter);
  if (!explanations_quiet) platform_notice("%s", last_trouble);
  if (end_run_at_write_fault != nullptr) end_run_at_write_fault();
}

// Said while the volume still holds what did not go out: a run that ends
// at the fault lets go of it on the way, and so tries it once more.
// One write-out of the drive's volume, watched so a long one shows how
// far it came; a failure is the drive's write fault.
void watched_write_out(int drive, int (*write_out)(fat_volume* volume)) {
  fat_volume* volume = drives[drive].volume;
  write_out_progress_begin(drive, fat_pending_bytes(volume));
  int written = write_out(volume);
  write_out_progress_end();
  if (written != 0) note_write_fault(drive);
}

void write_out_first(int drive) {
  if (drives[drive].volume != nullptr) watched_write_out(drive, fat_flush);
}

// Written out and closed; -1 (said) when the medium did not take it.
int let_go(int drive) {
  drive_state& state = drives[drive];
  int result = 0;
  write_out_first(drive);
  if (state.volume != nullptr && fat_release(state.volume) != 0) result = -1;
  state.volume = nullptr;
  if (state.kept) {
    state.kept = false;
    if (host->close(state.kept_fd) != 0) result = -1;
  }
  if (result != 0) note_write_fault(drive);
  return result;
}

// Written out and read afresh on the next use, the medium kept open.
void keep_medium_only(int drive) {
  write_out_first(drive);
  drive_state& state = drives[drive];
  fat_volume* volume = state.volume;
  state.volume = nullptr;
  state.kept = true;
  fat_medium_facts medium = fat_medium_of(volume);
  state.kept_fd = medium.fd;
  state.kept_writable = medium.writable;
  state.kept_is_device = medium.is_device;
  if (fat_unmount_keeping_medium(volume) != 0) note_write_fault(drive);
}

// The descriptor of the medium the drive holds, or -1.
int held_descriptor(const drive_state& state) {
  if (state.volume != nullptr) return fat_medium_of(state.volume).fd;
  return state.kept ? state.kept_fd : -1;
}

// Room running out is said apart from explain_once: the drive stays usable.
void tell_room_trouble(int drive, bool* told, const char* why) {
  if (*told || explanations_quiet) return;
  *told = true;
  const char* shown = drives[drive].volume != nullptr ? drives[drive].medium_path : drive_setting(drive);
  platform_notice("drive %c: (%s) %s", 'A' + drive, shown != nullptr ? shown : "", why);
}

}  // namespace

void drives_tell_root_full(int drive) {
  if (drive < 0 || drive >= drive_letters || drives[drive].volume == nullptr) return;
  char why[64];
  _snprintf(why, sizeof why, "the root directory is full (%u entries)",
            fat_medium_of(drives[drive].volume).root_entries);
  tell_room_trouble(drive, &drives[drive].root_full_told, why);
}

void drives_tell_full(int drive) {
  if (drive < 0 || drive >= drive_letters) return;
  tell_room_trouble(drive, &drives[drive].full_told, "the diskette is full");
}

void drives_keep_quiet() { explanations_quiet = true; }

const char* drives_last_trouble() { return last_trouble; }

int drive_of_path(const char* dos_path) {
  char letter = dos_path[0];
  if (letter == '\0' || dos_path[1] != ':') return -1;
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

bool drive_is_fat(int drive) {
  if (drive < 0 || drive >= drive_letters) return false;
  const char* setting = drive_setting(drive);
  if (setting == nullptr) return false;
  if (is_changer(setting)) return true;
  // "%%" is one '%' whatever the value names; a value that cannot be a
  // path is left to the FAT drive, which says why.
  char path[setting_room];
  if (!medium_path(setting, 1, path)) return true;
  // A medium this run holds open at that path is no folder: no need to ask.
  const drive_state& state = drives[drive];
  if (state.volume != nullptr && std::strcmp(state.medium_path, path) == 0) return true;
  host_file_info info;
  return host->info_at(host_cwd, path, true, &info) != 0 || info.kind != host_kind_directory;
}

int open_drive_root(int drive) {
  if (drive < 0 || drive >= drive_letters) return dos_fail(doserr_invalid_drive, ENOENT);
  const char* setting = drive_setting(drive);
  if (setting == nullptr) return dos_fail(doserr_invalid_drive, ENOENT);
  char path[setting_room];
  if (!medium_path(setting, 1, path)) return dos_fail(doserr_not_ready, EACCES);
  int fd = host->open_at(host_cwd, path, host_open_read | host_open_directory, 0);
  if (fd < 0) {
    explain_once(drive, setting, "cannot be used: it cannot be opened");
    return dos_fail(doserr_not_ready, EACCES);
  }
  // Emptied as a diskette, such a folder would take the program with it.
  const char* refusal = layout_guard_refusal(fd);
  if (refusal == nullptr) return fd;
  host->close(fd);
  explain_once(drive, setting, refusal);
  return dos_fail(doserr_not_ready, EACCES);
}

// The volume in a FAT drive, mounted on first use (a missing image is made
// a blank diskette); null with the DOS error set. Counts as an access for
// the changer.
fat_volume* drive_volume(int drive) {
  if (drive < 0 || drive >= drive_letters) {
    dos_fail(doserr_invalid_drive, ENOENT);
    return nullptr;
  }
  const char* setting = drive_setting(drive);
  drive_state& state = drives[drive];
  if (state.medium == 0) state.medium = 1;
  char path[setting_room];
  if (setting == nullptr) {
    dos_fail(doserr_invalid_drive, ENOENT);
    return nullptr;
  }
  if (!medium_path(setting, state.medium, path)) {
    explain_once(drive, setting, setting_trouble(setting));
    dos_fail(doserr_not_ready, EACCES);
    return nullptr;
  }
  state.accessed = true;
  if (state.volume != nullptr && std::strcmp(state.medium_path, path) == 0) return state.volume;
  if (std::strcmp(state.medium_path, path) != 0) let_go(drive);
  // Trying again at every call would make a half-made image on the second
  // try, or wait for a held medium once per call.
  if (state.unusable || mount_medium(drive, path) != 0) {
    state.unusable = true;
    dos_fail(doserr_not_ready, EACCES);
    return nullptr;
  }
  return state.volume;
}

int resolve_drive(const char* dos_path, drive_target* target) {
  int drive = drive_of_path(dos_path);
  target->drive = drive;
  target->volume = nullptr;
  if (!drive_is_fat(drive)) {
    target->ops = &folder_drive_ops;
    return 0;
  }
  target->ops = &fat_drive_ops;
  // A path DOS would refuse is refused before the medium is touched.
  if (split_dos_path(dos_path, &target->parts) != 0) return -1;
  target->volume = drive_volume(drive);
  return target->volume != nullptr ? 0 : -1;
}

int fat_set_label(int drive, const unsigned char* label) {
  errno_keeper keep;
  fat_volume* volume = drive_volume(drive);
  if (volume == nullptr) return -1;
  return fat_write_label(volume, label);
}

void drives_key_wait() {
  for (int drive = 0; drive < drive_letters; ++drive) {
    drive_state& state = drives[drive];
    if (!state.accessed) continue;
    // Written out and closed: the operator may swap the diskette now, and
    // the next use reads whatever medium is in the drive then.
    let_go(drive);
    state.accessed = false;
    state.unusable = false;
    const char* setting = drive_setting(drive);
    if (setting != nullptr && is_changer(setting)) state.medium = (state.medium == 0 ? 1 : state.medium) + 1;
  }
}

void drives_write_out() {
  for (int drive = 0; drive < drive_letters; ++drive) write_out_first(drive);
}

void drives_write_out_progress() {
  for (int drive = 0; drive < drive_letters; ++drive) {
    // Called before every line the program shows: an image has nothing
    // to take here, so it costs nothing.
    fat_volume* volume = drives[drive].volume;
    if (volume != nullptr && fat_medium_of(volume).is_device && !drives[drive].fault_told) {
      watched_write_out(drive, fat_write_progress);
    }
  }
}

// The one place that says when what is written reaches the media. A
// diskette is finished when the program has seen every file of its disk
// directory, or reports a failure, or hands the medium to a command or to
// the operator: all of it goes out then, in order, synced, before the
// program says so. Lines while it copies only let a device take the data
// that fills whole cylinders, so the head never goes back to the FAT and
// the root for each file.
int drives_meet_run_event(run_event event) {
  switch (event) {
    case run_event_output:
      drives_write_out_progress();
      return 0;
    case run_event_error_output:
    case run_event_listing_end:
    case run_event_child_start:
      drives_write_out();
      return 0;
    case run_event_key_wait:
      drives_key_wait();
      return 0;
    case run_event_child_end:
      drives_reread();
      return 0;
    case run_event_exit:
      return drives_close();
  }
  return 0;
}

void drives_write_fault(int drive) {
  if (drive >= 0 && drive < drive_letters) note_write_fault(drive);
}

void drives_end_run_at_write_fault(void (*end_run)()) { end_run_at_write_fault = end_run; }

void drives_reread() {
  folder_index_forget();
  for (int drive = 0; drive < drive_letters; ++drive) {
    if (drives[drive].volume != nullptr && fat_medium_of(drives[drive].volume).open_files == 0) keep_medium_only(drive);
  }
}

int drives_close() {
  folder_index_forget();
  for (int drive = 0; drive < drive_letters; ++drive) let_go(drive);
  int result = write_out_failed ? -1 : 0;
  // What was said is the run's: whatever uses the drives next starts afresh.
  write_out_failed = false;
  for (drive_state& state : drives) {
    state.explained = false;
    state.fault_told = false;
    state.root_full_told = false;
    state.full_told = false;
    state.blank_told = false;
    state.news_told[0] = '\0';
    state.unusable = false;
  }
  return result;
}

namespace {

// The path written so that the child's changer rules read it as this one
// file: every '%' doubled.
void write_literal_path(const char* path, char* out, std::size_t size) {
  std::size_t length = 0;
  for (const char* at = path; *at != '\0' && length + 2 < size; ++at) {
    if (*at == '%') out[length++] = '%';
    out[length++] = *at;
  }
  out[length] = '\0';
}

}  // namespace

const char* const* drives_child_settings() {
  static char medium_names[drive_letters][2 * setting_room + 32];
  static char medium_fds[drive_letters][40];
  static const char* list[2 * drive_letters + 1];
  int count = 0;
  for (int drive = 0; drive < drive_letters; ++drive) {
    drive_state& state = drives[drive];
    state.handed = false;
    const char* setting = drive_setting(drive);
    if (setting == nullptr) continue;
    char path[setting_room];
    int medium = state.medium == 0 ? 1 : state.medium;
    if (is_changer(setting) && medium_path(setting, medium, path)) {
      char literal[2 * setting_room];
      write_literal_path(path, literal, sizeof literal);
      _snprintf(medium_names[drive], sizeof medium_names[drive], "FLOPGEN_DRIVE_%c=%s", 'A' + drive, literal);
      list[count++] = medium_names[drive];
    }
    // The medium this run holds is handed over, so the child is let in.
    int fd = held_descriptor(state);
    if (fd < 0 || host->set_inheritable(fd, true) != 0) continue;
    state.handed = true;
    state.handed_fd = fd;
    _snprintf(medium_fds[drive], sizeof medium_fds[drive], "FLOPGEN_MEDIUM_FD_%c=%d", 'A' + drive, fd);
    list[count++] = medium_fds[drive];
  }
  list[count] = nullptr;
  return list;
}

drive_medium_name drive_medium_of(int drive, int medium) {
  drive_medium_name name{nullptr, false, "", nullptr};
  if (drive < 0 || drive >= drive_letters) return name;
  name.setting = drive_setting(drive);
  if (name.setting == nullptr) return name;
  name.changer = is_changer(name.setting);
  if (!medium_path(name.setting, medium, name.path)) name.trouble = setting_trouble(name.setting);
  return name;
}

void drives_child_done() {
  errno_keeper keep;
  for (drive_state& state : drives) {
    if (state.handed) host->set_inheritable(state.handed_fd, false);
    state.handed = false;
  }
}

}  // namespace flopgen
