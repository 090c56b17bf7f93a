/*
 * Maps drive letters to host folders, images or devices through their settings, and mounts a FAT
 * volume when one is first asked for. drive_volume works out the path of the medium now in the
 * drive, returns the mounted volume while that path is unchanged, and otherwise releases it and
 * mounts the new one. drives_key_wait releases the drives used since the last wait and moves
 * changers to their next medium. The drives table carries this state between calls, and
 * explain_once words what went wrong.
 */
#include "platform/drives.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"
#include "platform/dos_errors.h"
#include "platform/fat/fat_volume.h"
#include "platform/host_calls.h"

namespace flopgen {

namespace {

constexpr int setting_room = max_path_length + 1;

// The table starts zeroed: a null volume means nothing is mounted, and medium 0 means the drive
// was not used yet and counts as 1.
struct drive_state {
  fat_volume* volume;
  char medium_path[setting_room];  // what volume was mounted from
  int medium;                      // a changer's medium now in the drive, from 1
  bool accessed;                   // since that medium went in
  bool explained;
};

drive_state drives[drive_letters];
bool explanations_quiet = false;
char last_trouble[setting_room + 128];

const char* drive_setting(int drive) {
  char variable[] = "FLOPGEN_DRIVE_?";
  variable[sizeof variable - 2] = static_cast<char>('A' + drive);
  const char* value = std::getenv(variable);
  // An empty setting counts as unset; then only A and B have a default, and other letters are no
  // drive.
  if (value != nullptr && value[0] != '\0') return value;
  if (drive == 0) return "/dev/fd0";
  if (drive == 1) return "/dev/fd1";
  return nullptr;
}

// The number field of a changer: "%d" or a zero-padded "%0Nd".
bool find_number_field(const char* setting, const char** field, const char** after, int* width) {
  for (const char* at = setting; *at != '\0'; ++at) {
    if (*at != '%') continue;
    const char* digits = at + 1;
    bool padded = *digits == '0';
    int w = 0;
    const char* end = digits;
    while (*end >= '0' && *end <= '9') w = w * 10 + (*end++ - '0');
    // "%d" has width 0 and "%03d" width 3, but "%3d" is passed over as plain text. The cap of 9
    // keeps the padded digits within medium_path's number buffer.
    if (*end == 'd' && (w == 0 || padded) && w <= 9) {
      *field = at;
      *after = end + 1;
      *width = w;
      // The first field wins; a later one stays in the path as it is written.
      return true;
    }
  }
  return false;
}

// The medium's path: the setting with the number put in, or the setting.
bool medium_path(const char* setting, int medium, char* path) {
  const char* field = nullptr;
  const char* after = nullptr;
  int width = 0;
  if (!find_number_field(setting, &field, &after, &width)) {
    if (std::strlen(setting) >= setting_room) return false;
    std::strcpy(path, setting);
    return true;
  }
  char number[16];
  int digits = 0;
  // Digits come out lowest first and the padding follows them: medium 12 at width 3 is held as
  // "210", and the copy below reads it backwards as "012".
  for (int n = medium; n > 0 || digits == 0; n /= 10) number[digits++] = static_cast<char>('0' + n % 10);
  while (digits < width) number[digits++] = '0';
  std::size_t prefix = static_cast<std::size_t>(field - setting);
  // Equal is too long as well, because the terminator needs the last place.
  if (prefix + static_cast<std::size_t>(digits) + std::strlen(after) >= setting_room) return false;
  std::memcpy(path, setting, prefix);
  for (int i = 0; i < digits; ++i) path[prefix + i] = number[digits - 1 - i];
  std::strcpy(path + prefix + digits, after);
  return true;
}

bool is_changer(const char* setting) {
  const char* field = nullptr;
  const char* after = nullptr;
  int width = 0;
  return find_number_field(setting, &field, &after, &width);
}

// Once per drive and run, so a wipe's many calls do not repeat it.
void explain_once(int drive, const char* setting, const char* why) {
  // The flag is per drive, not per reason: after a drive's first line, later ones are neither
  // printed nor kept in last_trouble.
  if (drives[drive].explained) return;
  drives[drive].explained = true;
  _snprintf(last_trouble, sizeof last_trouble, "drive %c: (%s) %s", 'A' + drive, setting, why);
  // Quiet mode stops only the printing; the text stays available through drives_last_trouble.
  if (!explanations_quiet) fprintf(stderr, "flopgen: %s\n", last_trouble);
}

bool under_dev(const char* path) { return std::strncmp(path, "/dev/", 5) == 0; }

// A missing image is made a blank diskette; a missing device stays missing.
int create_blank_image(int drive, const char* path) {
  // Creating a file here would put a plain file where a device is expected.
  if (under_dev(path)) {
    explain_once(drive, path, "cannot be used: no such device");
    return -1;
  }
  // Exclusive, so a file that appeared since the check is not formatted over; the open fails
  // instead.
  int fd = host->open_at(host_cwd, path, host_open_read | host_open_write | host_open_create | host_open_exclusive, 0666);
  if (fd < 0) {
    explain_once(drive, path, errno == ENOENT ? "cannot be used: its folder does not exist"
                                              : "cannot be used: the image cannot be created");
    return -1;
  }
  if (fat_format_blank_diskette(fd) != 0) {
    explain_once(drive, path, "cannot be used: the blank image cannot be written");
    host->close(fd);
    return -1;
  }
  return fd;
}

// Opens the medium for writing if it can be, else as write-protected.
int open_medium(int drive, const char* path, bool* writable, bool* is_device) {
  host_file_info info;
  *writable = true;
  *is_device = false;
  if (host->info_at(host_cwd, path, true, &info) != 0) {
    if (errno == ENOENT) return create_blank_image(drive, path);
    explain_once(drive, path, "cannot be used: it cannot be looked at");
    return -1;
  }
  if (info.kind == host_kind_directory) {
    explain_once(drive, path, "cannot be used: it is a folder, not an image");
    return -1;
  }
  *is_device = info.kind == host_kind_other;
  int fd = host->open_at(host_cwd, path, host_open_read | host_open_write, 0);
  if (fd >= 0) return fd;
  // These mean that there is nothing to read either, so opening read-only is not tried. Other
  // failures go on to the read-only attempt below.
  if (errno == ENOENT || errno == ENXIO || errno == ENOMEDIUM || errno == ENODEV) {
    explain_once(drive, path, "cannot be used: no diskette in the drive");
    return -1;
  }
  fd = host->open_at(host_cwd, path, host_open_read, 0);
  if (fd < 0) {
    explain_once(drive, path, "cannot be used: it cannot be opened");
    return -1;
  }
  *writable = false;
  // A notice and not a failure: the descriptor is still returned, and it uses up the drive's one
  // line.
  explain_once(drive, path, "is write-protected: it cannot be opened for writing");
  return fd;
}

int mount_medium(int drive, const char* path) {
  bool writable = false;
  bool is_device = false;
  int fd = open_medium(drive, path, &writable, &is_device);
  if (fd < 0) return -1;
  fat_volume* volume = nullptr;
  if (fat_mount(fd, writable, is_device, &volume) != 0) {
    // errno is read before the close below, which could change it.
    explain_once(drive, path, errno == EINVAL ? "cannot be used: it holds no FAT12 or FAT16 volume"
                                              : "cannot be used: it cannot be read");
    host->close(fd);
    return -1;
  }
  drives[drive].volume = volume;
  // Fits because drive_volume builds path in a buffer of the same size.
  std::strcpy(drives[drive].medium_path, path);
  return 0;
}

void let_go(int drive) {
  // Lets callers go over the whole table without checking which drives are mounted.
  if (drives[drive].volume == nullptr) return;
  fat_release(drives[drive].volume);
  drives[drive].volume = nullptr;
}

}  // namespace

void drives_keep_quiet() { explanations_quiet = true; }

const char* drives_last_trouble() { return last_trouble; }

int drive_of_path(const char* dos_path) {
  char letter = dos_path[0];
  // The empty string is caught first, so the second character is read only when there is one.
  if (letter == '\0' || dos_path[1] != ':') return -1;
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

bool drive_is_fat(int drive) {
  if (drive < 0 || drive >= drive_letters) return false;
  const char* setting = drive_setting(drive);
  if (setting == nullptr) return false;
  // A changer's setting is a pattern and not a path, so it is not looked up on the host.
  if (is_changer(setting)) return true;
  host_file_info info;
  // A path that cannot be looked at counts as FAT too: a missing image is made on first use, by
  // create_blank_image.
  return host->info_at(host_cwd, setting, true, &info) != 0 || info.kind != host_kind_directory;
}

int open_drive_root(int drive) {
  if (drive < 0 || drive >= drive_letters) return dos_fail(doserr_invalid_drive, ENOENT);
  const char* setting = drive_setting(drive);
  if (setting == nullptr) return dos_fail(doserr_invalid_drive, ENOENT);
  int fd = host->open_at(host_cwd, setting, host_open_read | host_open_directory, 0);
  if (fd >= 0) return fd;
  explain_once(drive, setting, "cannot be used: it cannot be opened");
  return dos_fail(doserr_not_ready, EACCES);
}

fat_volume* drive_volume(int drive) {
  if (drive < 0 || drive >= drive_letters) {
    dos_fail(doserr_invalid_drive, ENOENT);
    return nullptr;
  }
  const char* setting = drive_setting(drive);
  drive_state& state = drives[drive];
  if (state.medium == 0) state.medium = 1;
  char path[setting_room];
  if (setting == nullptr || !medium_path(setting, state.medium, path)) {
    dos_fail(doserr_invalid_drive, ENOENT);
    return nullptr;
  }
  // Set before mounting, so a medium that failed to mount is also let go at the next key wait, and
  // a changer moves on from it.
  state.accessed = true;
  // volume is tested first because medium_path keeps its old text after let_go.
  if (state.volume != nullptr && std::strcmp(state.medium_path, path) == 0) return state.volume;
  let_go(drive);
  if (mount_medium(drive, path) != 0) {
    dos_fail(doserr_not_ready, EACCES);
    return nullptr;
  }
  return state.volume;
}

void drives_key_wait() {
  for (int drive = 0; drive < drive_letters; ++drive) {
    drive_state& state = drives[drive];
    // An unused drive keeps its medium, so waiting for a key several times without access does not
    // skip one.
    if (!state.accessed) continue;
    // Written out and closed: the operator may swap the diskette now, and
    // the next use reads whatever medium is in the drive then.
    let_go(drive);
    state.accessed = false;
    const char* setting = drive_setting(drive);
    // With "disk%d.img", disk1.img is followed by disk2.img. The count has no end: after the last
    // image, the next path is missing and is made a blank diskette on its first use.
    if (setting != nullptr && is_changer(setting)) state.medium = (state.medium == 0 ? 1 : state.medium) + 1;
  }
}

void drives_write_out() {
  for (drive_state& state : drives) {
    // The volumes stay mounted, unlike at a key wait.
    if (state.volume != nullptr) fat_flush(state.volume);
  }
}

void drives_reread() {
  for (int drive = 0; drive < drive_letters; ++drive) {
    // A volume with open files is kept, since those files still depend on it; the others are
    // mounted afresh by the next drive_volume.
    if (drives[drive].volume != nullptr && drives[drive].volume->open_files == 0) let_go(drive);
  }
}

void drives_close() {
  for (int drive = 0; drive < drive_letters; ++drive) let_go(drive);
}

// Gives a child the path of the medium now in each changer in place of the pattern, so it does not
// start again at medium 1: with "/img/d%d" at medium 2, drive A becomes "FLOPGEN_DRIVE_A=/img/d2".
// Drives with fixed settings are left out. The list and its strings are static, and the next call
// overwrites them.
const char* const* drives_child_settings() {
  static char storage[drive_letters][setting_room + 32];
  // One place more than the drives, for the closing null.
  static const char* list[drive_letters + 1];
  int count = 0;
  for (int drive = 0; drive < drive_letters; ++drive) {
    const char* setting = drive_setting(drive);
    if (setting == nullptr || !is_changer(setting)) continue;
    char path[setting_room];
    int medium = drives[drive].medium == 0 ? 1 : drives[drive].medium;
    if (!medium_path(setting, medium, path)) continue;
    _snprintf(storage[drive], sizeof storage[drive], "FLOPGEN_DRIVE_%c=%s", 'A' + drive, path);
    list[count++] = storage[drive];
  }
  list[count] = nullptr;
  return list;
}

}  // namespace flopgen
