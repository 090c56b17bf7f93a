// Before the operator is first asked to go on, what the wipe will empty on
// the drive the program named: a folder and how many entries it holds, or
// a block device and the diskette in it. A folder that may not be a drive
// gets its refusal instead, before the question. Images and changers are
// not named: nothing in them is the operator's but the diskette.
#include "platform/drives/drives.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console/code_page_437.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/drives/drive_notices.h"
#include "platform/drives/drive_set.h"
#include "platform/drives/drive_settings.h"
#include "platform/drives/host_tree.h"
#include "platform/fat/fat_services.h"
#include "platform/host/host_calls.h"
#include "platform/host/host_conventions.h"

namespace flopgen {

namespace {

bool count_name(const char*, void* context) {
  ++*static_cast<long*>(context);
  return true;
}

void announce_folder(drive_set& drives, int drive, const char* setting) {
  // Opening the root is where a folder that may not be a drive is refused.
  int fd = open_drive_root(drives, drive);
  if (fd < 0) return;
  long entries = 0;
  int listed = host->list_names(fd, count_name, &entries);
  host->close(fd);
  char what[96];
  if (listed != 0) {
    std::strcpy(what, "is a folder: the wipe empties it");
  } else if (entries == 0) {
    std::strcpy(what, "is an empty folder: the wipe finds nothing in it");
  } else {
    _snprintf(what, sizeof what, "is a folder: the wipe empties it of its %ld %s", entries,
              entries == 1 ? "entry" : "entries");
  }
  drive_tell_wipe(drives, drive, setting, what);
}

// A diskette's size as its maker writes it: 360 KB, 1.2 MB, 1.44 MB.
std::string size_text(long long bytes) {
  char text[32];
  if (bytes < 1000 * 1024) {
    _snprintf(text, sizeof text, "%ld KB", static_cast<long>(bytes / 1024));
    return text;
  }
  long hundredths = static_cast<long>((bytes * 100 + 512000) / 1024000);
  _snprintf(text, sizeof text, "%ld.%02ld", hundredths / 100, hundredths % 100);
  std::string shown = text;
  while (shown.back() == '0') shown.pop_back();
  if (shown.back() == '.') shown.pop_back();
  return shown + " MB";
}

// The label as the console shows it: code page 437, the padding dropped.
std::string label_text(const unsigned char* label) {
  std::size_t length = 11;
  while (length > 0 && label[length - 1] == ' ') --length;
  std::string shown;
  for (std::size_t i = 0; i < length; ++i) {
    char bytes[4];
    shown.append(bytes, utf8_encode(cp437_to_unicode(label[i]), bytes));
  }
  return shown;
}

// What the medium in the device holds, read and let go; "" when it cannot say.
std::string medium_text(int fd) {
  long long bytes = host->size_of(fd);
  if (bytes <= 0) {
    host->close(fd);
    return "is a block device: it holds no diskette now";
  }
  std::string size = size_text(bytes);
  fat_volume* volume = nullptr;
  if (fat_mount(fd, false, true, &volume) != 0) {
    // A mount that fails leaves the medium to its opener.
    int why = errno;
    bool blank = why == EINVAL && fat_holds_nothing({fd, true, false, bytes});
    host->close(fd);
    if (why == ENOMEDIUM) return "is a block device: it holds no diskette now";
    if (blank) return "is a block device: the " + size + " diskette in it holds nothing: it is formatted first";
    if (why == EINVAL) return "is a block device: the " + size + " medium in it holds no FAT12 or FAT16 volume";
    return "is a block device: the wipe empties the " + size + " diskette in it";
  }
  unsigned char label[11];
  int found = fat_read_label(volume, label);
  fat_unmount(volume);
  std::string what = "is a block device: the wipe empties the " + size + " diskette in it";
  if (found == 1) return what + ", labelled " + label_text(label);
  return found == 0 ? what + ", which has no label" : what;
}

bool no_medium(int error) { return error == ENOMEDIUM || error == ENXIO || error == ENODEV; }

void announce_device(drive_set& drives, int drive, const char* path) {
  int fd = host->open_at(host_cwd, path, host_open_read | host_open_nonblock, 0);
  std::string what;
  if (fd >= 0) {
    what = medium_text(fd);
  } else {
    what = no_medium(errno) ? "is a block device: it holds no diskette now"
                            : "is a block device: the wipe empties the diskette in it";
  }
  drive_tell_wipe(drives, drive, path, what.c_str());
}

}  // namespace

void announce_drive(drive_set& drives, const char* name) {
  errno_keeper keep;
  char dos_path[3] = {name[0], ':', '\0'};
  int drive = drive_of_path(dos_path);
  const char* setting = drive >= 0 && drive < drive_letters ? drive_setting(drives, drive) : nullptr;
  if (setting == nullptr) return;
  if (!drive_is_fat(drives, drive)) {
    announce_folder(drives, drive, setting);
    return;
  }
  char path[drive_setting_room];
  host_file_info info;
  if (drive_setting_is_changer(setting) || !drive_medium_path(setting, 1, path)) return;
  if (host->info_at(host_cwd, path, true, &info) != 0 || !host_counts_as_device(info.kind)) return;
  announce_device(drives, drive, path);
}

}  // namespace flopgen
