#include "platform/drives/medium_opening.h"

#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/drives/blank_image.h"
#include "platform/drives/drive_settings.h"
#include "platform/drives/drive_faults.h"
#include "platform/drives/drive_notices.h"
#include "platform/drives/drive_set.h"
#include "platform/drives/medium_probe.h"
#include "platform/drives/open_trouble.h"
#include "platform/drives/write_out_progress.h"
#include "platform/fat/fat_services.h"
#include "platform/host/host_calls.h"
#include "platform/host/host_conventions.h"

namespace flopgen {

namespace {

constexpr int lock_retry_milliseconds = 100;

bool under_dev(const char* path) { return std::strncmp(path, "/dev/", 5) == 0; }

// An exclusive open of a block device fails while it is mounted or
// another program holds it so: it is never written then.
int refuse_busy_device(drive_set& drives, int drive, const char* path) {
  drive_explain(drives, drive, path, "is in use: the device is mounted or another program holds it");
  return -1;
}

// Without FLOPGEN_VERIFY, devices are verified and image files are not.
// -1 (said) for a value neither on nor off: nothing is written then
// unchecked where checking was asked for.
int verify_setting(drive_set& drives, int drive, const char* path, bool is_device, bool* verify) {
  verify_choice choice = drives.configuration->verify;
  if (choice == verify_malformed) {
    drive_explain(drives, drive, path, "cannot be used: FLOPGEN_VERIFY must be on or off");
    return -1;
  }
  *verify = choice == verify_by_kind ? is_device : choice == verify_on;
  return 0;
}

// A new image another program is writing under its temporary name is in
// use as an image at its name would be: waited for, but not for ever.
int wait_for_new_image_of_another(drive_set& drives, int drive, const char* path) {
  for (int waited = 0; blank_image_sweep(path); waited += lock_retry_milliseconds) {
    if (waited >= drives.configuration->lock_wait_milliseconds) {
      drive_explain(drives, drive, path, "is in use by another program");
      return -1;
    }
    host_sleep_milliseconds(lock_retry_milliseconds);
  }
  return 0;
}

// A blank image is a file: checked only where FLOPGEN_VERIFY asks it. It
// is made under a temporary name, which the run writes until it lets the
// drive go: the open temporary, or -1 (said).
int begin_blank_image(drive_set& drives, int drive, const char* path) {
  bool verify = false;
  if (verify_setting(drives, drive, path, false, &verify) != 0) return -1;
  if (wait_for_new_image_of_another(drives, drive, path) != 0) return -1;
  char trouble[medium_reason_room];
  fat_medium_place place{drive, drive_at(drives, drive).medium, 0, drives_fixed_time(drives)};
  int fd = -1;
  if (blank_image_begin(drives, drive, path, place, verify, &fd, trouble, sizeof trouble) == 0) return fd;
  drive_explain(drives, drive, path, trouble);
  return -1;
}

// A missing image is made a blank diskette first (*made its temporary,
// open); a missing device stays missing. A file that is there, empty ones
// included, is the medium: one that holds nothing is formatted where it
// is, once locked (mount_blank).
int look_at_medium(drive_set& drives, int drive, const char* path, host_file_info* info, int* made) {
  *made = -1;
  bool found = host->info_at(host_cwd, path, true, info) == 0;
  if (!found && errno != ENOENT) {
    drive_explain(drives, drive, path, "cannot be used: it cannot be looked at");
    return -1;
  }
  if (found) return 0;
  if (under_dev(path)) {
    drive_note_fault(drives, drive, drive_fault_not_ready);
    drive_explain(drives, drive, path, "cannot be used: no such device");
    return -1;
  }
  *made = begin_blank_image(drives, drive, path);
  return *made >= 0 ? 0 : -1;
}

bool no_diskette(int error) { return error == ENOENT || error == ENXIO || error == ENOMEDIUM || error == ENODEV; }

// A device may open for writing with its diskette write-protected and
// refuse each write; a write of nothing asks it so, changing nothing.
bool refuses_writing(int fd) {
  if (host->write_at(fd, "", 0, 0) == 0) return false;
  return errno == EPERM || errno == EROFS || errno == EACCES;
}

// Opens the medium for writing if it can be, else as write-protected; a
// new image is its temporary, made and locked, which is unseen.
int open_medium(drive_set& drives, int drive, const char* path, bool* writable, bool* is_device, bool* unseen) {
  host_file_info info;
  *writable = true;
  *is_device = false;
  int made = -1;
  if (look_at_medium(drives, drive, path, &info, &made) != 0) return -1;
  *unseen = made >= 0;
  if (*unseen) return made;
  if (info.kind == host_kind_directory) {
    drive_explain(drives, drive, path, "cannot be used: it is a folder, not an image");
    return -1;
  }
  *is_device = host_counts_as_device(info.kind);
  int fd = host->open_at(host_cwd, path, host_open_read | host_open_write | (*is_device ? host_open_exclusive : 0), 0);
  if (fd >= 0 && *is_device && refuses_writing(fd)) {
    *writable = false;
    drive_explain(drives, drive, path, "is write-protected: the diskette refuses writing");
    return fd;
  }
  if (fd >= 0) return fd;
  // Without a free descriptor the read-only open says nothing of the medium.
  if (host_out_of_descriptors(errno)) {
    char why[medium_reason_room];
    drive_explain(drives, drive, path, medium_open_trouble(errno, info, why, sizeof why));
    return -1;
  }
  if (errno == EBUSY) return refuse_busy_device(drives, drive, path);
  if (no_diskette(errno)) {
    drive_note_fault(drives, drive, drive_fault_not_ready);
    drive_explain(drives, drive, path, "cannot be used: no diskette in the drive");
    return -1;
  }
  fd = host->open_at(host_cwd, path, host_open_read, 0);
  if (fd < 0) {
    if (errno == EIO) drive_note_fault(drives, drive, drive_fault_read);
    char why[medium_reason_room];
    drive_explain(drives, drive, path, medium_open_trouble(errno, info, why, sizeof why));
    return -1;
  }
  *writable = false;
  drive_explain(drives, drive, path, "is write-protected: it cannot be opened for writing");
  return fd;
}

// Another run, or a label someone else started, may hold the medium for
// a while: it is waited for, but not for ever.
int lock_medium(drive_set& drives, int drive, const char* path, int fd) {
  for (int waited = 0; host->lock(fd) != 0; waited += lock_retry_milliseconds) {
    if (errno != EWOULDBLOCK) {
      drive_explain(drives, drive, path, "cannot be used: it cannot be locked");
      return -1;
    }
    if (waited >= drives.configuration->lock_wait_milliseconds) {
      drive_explain(drives, drive, path, "is in use by another program");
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

int open_locked_medium(drive_set& drives, int drive, const char* path, bool* writable, bool* is_device,
                       bool* unseen) {
  constexpr int tries = 3;
  for (int attempt = 0; attempt < tries; ++attempt) {
    int fd = open_medium(drives, drive, path, writable, is_device, unseen);
    if (fd < 0 || *unseen) return fd;
    // Only a writer is kept out: what cannot write the medium needs no lock.
    if (*writable && lock_medium(drives, drive, path, fd) != 0) {
      host->close(fd);
      return -1;
    }
    if (*is_device || still_at_name(fd, path)) return fd;
    host->close(fd);
  }
  drive_explain(drives, drive, path, "cannot be used: it keeps being replaced by another program");
  return -1;
}

// The name the handed medium is at: the image's own, or the temporary a
// new image is being written under (FLOPGEN_MEDIUM_UNSEEN_X), which only
// a temporary's name beside path can be.
const char* handed_name(drive_set& drives, int drive, const char* path, bool* unseen) {
  const std::string& temporary = drives.configuration->medium_unseen[drive];
  *unseen = !temporary.empty();
  if (!*unseen) return path;
  return blank_image_is_temporary_of(temporary.c_str(), path) ? temporary.c_str() : nullptr;
}

// The run that started this program hands it the medium it holds
// (FLOPGEN_MEDIUM_FD_X): opening it afresh would wait for that run's lock.
// Taken only when it is open on this very medium, for reading and writing
// where each write lands where it is put (not appended), and only once;
// anything else is ignored.
int inherited_medium(drive_set& drives, int drive, const char* path, bool* writable, bool* is_device, bool* unseen) {
  drive_state& state = drive_at(drives, drive);
  if (state.inheritance_looked_at) return -1;
  state.inheritance_looked_at = true;
  int fd = drives.configuration->medium_fds[drive];
  if (fd < 0) return -1;
  constexpr int read_and_write = host_open_read | host_open_write;
  int flags = host->open_flags_of(fd);
  if (flags < 0 || (flags & (read_and_write | host_open_append)) != read_and_write) return -1;
  const char* name = handed_name(drives, drive, path, unseen);
  if (name == nullptr) return -1;
  host_file_info held;
  host_file_info named;
  if (host->info_at(fd, "", true, &held) != 0 || host->info_at(host_cwd, name, true, &named) != 0) return -1;
  if (held.device != named.device || held.inode != named.inode || held.kind == host_kind_directory) return -1;
  *is_device = host_counts_as_device(held.kind);
  // A device may still refuse each write: its diskette is write-protected.
  *writable = !*is_device || !refuses_writing(fd);
  // Not handed on to a command this one runs, unless it is handed anew.
  host->set_inheritable(fd, false);
  return fd;
}

// The copy of the system area handed with the medium (FLOPGEN_MEDIUM_HELD_X),
// taken only with the medium it was handed with, and only when it is
// whole and matches that medium; anything else is ignored and the medium
// read. Kept to be handed back once what LABEL wrote is on the medium.
bool take_held_area(drive_set& drives, int drive, int medium_fd, fat_held_area* held) {
  int fd = drives.configuration->medium_held_fds[drive];
  if (fd < 0 || host->open_flags_of(fd) < 0) return false;
  // Not handed on to a command this one runs.
  host->set_inheritable(fd, false);
  if (!fat_read_held_area(fd, fat_held_state::handed, host->size_of(medium_fd), held)) return false;
  drive_at(drives, drive).held_fd = fd;
  return true;
}

// The medium kept open since a child ran, when it is still this one.
int kept_medium(drive_set& drives, int drive, const char* path, bool* writable, bool* is_device) {
  drive_state& state = drive_at(drives, drive);
  if (!state.kept || std::strcmp(state.medium_path, path) != 0) return -1;
  state.kept = false;
  *writable = state.kept_writable;
  *is_device = state.kept_is_device;
  return state.kept_fd;
}

// What the medium holds when no volume mounts, as --check finds it: one
// that holds nothing is formatted as a missing image is made, and said
// once per drive and run; true when it holds a mounted volume now. An
// empty file, all a power cut leaves of a new image, is made silently, as
// a missing one is. Only a writable one is sized and read for zeros.
bool mount_blank(drive_set& drives, int drive, const char* path, int fd, bool is_device, bool writable, bool verify,
                 fat_volume** volume, fat_refusal* refusal) {
  int error = errno;
  long long bytes = writable && error == EINVAL ? host->size_of(fd) : -1;
  medium_probe held = probe_unmounted(fd, is_device, bytes, error, *refusal);
  if (writable && (held.kind == medium_blank || held.kind == medium_empty)) {
    fat_medium_place place{drive, drive_at(drives, drive).medium, drives.blanks_made, drives_fixed_time(drives)};
    int made = fat_format_if_empty({fd, is_device, verify, bytes}, place);
    if (made != 0) ++drives.blanks_made;
    if (made < 0) drive_explain(drives, drive, path, "cannot be used: it holds nothing, and cannot be formatted");
    if (made > 0) {
      if (bytes != 0 || is_device) drive_tell_blank(drives, drive, path);
      if (fat_mount(fd, writable, is_device, volume, refusal) == 0) return true;
      held = probe_unmounted(fd, is_device, -1, errno, *refusal);
    }
  }
  // What the diskette itself did, not what it holds, is asked about.
  if (no_diskette(error)) drive_note_fault(drives, drive, drive_fault_not_ready);
  if (error == EIO) drive_note_fault(drives, drive, drive_fault_read);
  drive_explain(drives, drive, path, held.reason);
  return false;
}

// A repair or damage of the volume, or a name it refused, as the drive says it.
void tell_volume_news(void* context, fat_news news, const char* text) {
  const drive_news_teller& teller = *static_cast<const drive_news_teller*>(context);
  drive_set& drives = *teller.drives;
  drive_tell_volume_news(drives, teller.drive, drive_at(drives, teller.drive).medium_path, news, text);
}

// Which file a medium is: a device node by the device it stands for, so
// two names of one device are one medium.
used_medium identity_of(const host_file_info& info, int medium) {
  bool node = host_counts_as_device(info.kind) && info.node_device != 0;
  return {node ? -1 : info.device, node ? info.node_device : info.inode, medium, {}};
}

bool same_file(const used_medium& a, const used_medium& b) { return a.device == b.device && a.inode == b.inode; }

// Whether the earlier medium's name still leads to it: one removed since
// (moved away by the operator) may leave its inode to a new file.
bool still_named(const used_medium& earlier) {
  host_file_info now;
  return host->info_at(host_cwd, earlier.path, true, &now) == 0 && same_file(identity_of(now, 0), earlier);
}

// A changer's next medium that is a file the drive already took in this
// run (a hard or symbolic link between its numbered names) would write one
// diskette over another: it is refused before anything is written to it.
// The same medium taken again (after a command, or a key wait that changed
// nothing) is no other medium.
bool reused_medium(drive_set& drives, int drive, const char* path, int fd) {
  host_file_info held;
  if (host->info_at(fd, "", true, &held) != 0) return false;
  used_medium taken = identity_of(held, drive_at(drives, drive).medium);
  std::vector<used_medium>& used = drive_at(drives, drive).used;
  for (const used_medium& earlier : used) {
    if (!same_file(earlier, taken)) continue;
    if (earlier.medium == taken.medium) return false;
    if (!still_named(earlier)) continue;
    char why[2 * drive_setting_room + 64];
    _snprintf(why, sizeof why, "is the same file as %s, already used in this run: it is not written", earlier.path);
    drive_explain(drives, drive, path, why);
    return true;
  }
  std::strcpy(taken.path, path);
  used.push_back(taken);
  return false;
}

// A medium that cannot be mounted after all is closed; a new image's
// temporary goes to its name as the blank it is, as a run that fails
// leaves its image.
int give_up_medium(drive_set& drives, int drive, int fd, const char* path) {
  drive_state& state = drive_at(drives, drive);
  if (state.unseen && blank_image_in_making(drives, drive)) blank_image_put_in_place(drives, drive, fd, path);
  state.unseen = false;
  host->close(fd);
  return -1;
}

}  // namespace

int drive_mount_medium(drive_set& drives, int drive, const char* path) {
  bool writable = false;
  bool is_device = false;
  // One kept stays as unseen as it was.
  bool unseen = drive_at(drives, drive).unseen;
  int fd = kept_medium(drives, drive, path, &writable, &is_device);
  bool inherited = false;
  if (fd < 0) {
    fd = inherited_medium(drives, drive, path, &writable, &is_device, &unseen);
    inherited = fd >= 0;
  }
  // A medium opened afresh may be another diskette than the host last
  // read, even one with the same serial: what the host holds of it is
  // dropped. One kept or handed over was not out of the run's hands.
  bool opened_afresh = fd < 0;
  if (fd < 0) fd = open_locked_medium(drives, drive, path, &writable, &is_device, &unseen);
  if (fd < 0) return -1;
  // The drive's temporary is its own to put in place or remove.
  drive_at(drives, drive).unseen = unseen;
  if (opened_afresh && reused_medium(drives, drive, path, fd)) {
    return give_up_medium(drives, drive, fd, path);
  }
  // Whoever holds the image may clear what a killed run left beside it.
  if (opened_afresh && writable && !is_device && !unseen) blank_image_sweep(path);
  bool verify = false;
  if (verify_setting(drives, drive, path, is_device, &verify) != 0) {
    return give_up_medium(drives, drive, fd, path);
  }
  if (is_device && opened_afresh) host->forget_cached(fd);
  fat_volume* volume = nullptr;
  fat_refusal refusal;
  fat_held_area held;
  bool mounted = inherited && take_held_area(drives, drive, fd, &held) &&
                 fat_mount_from_held(fd, writable, is_device, held, &volume, &refusal) == 0;
  // A copy that does not mount says nothing the medium would not: the
  // medium itself is read and judged, as without one.
  if (!mounted) drive_at(drives, drive).held_fd = -1;
  if (!mounted) mounted = fat_mount(fd, writable, is_device, &volume, &refusal) == 0;
  if (!mounted) mounted = mount_blank(drives, drive, path, fd, is_device, writable, verify, &volume, &refusal);
  if (!mounted) {
    return give_up_medium(drives, drive, fd, path);
  }
  fat_set_verify(volume, verify);
  // A medium the run handed over is synced by that run before it calls
  // its diskette done: what is written here waits for that, unbarriered.
  fat_set_unseen(volume, unseen || inherited);
  fat_set_fixed_time(volume, drives_fixed_time(drives));
  drive_state& state = drive_at(drives, drive);
  std::strcpy(state.medium_path, path);
  state.refuses_writing = !writable;
  state.news = {&drives, drive};
  fat_set_news_teller(volume, tell_volume_news, &state.news);
  // A diskette drive writes a cylinder in a second or so: worth watching.
  if (is_device) fat_set_write_watcher(volume, write_out_progress_written, &drives);
  drive_at(drives, drive).volume = volume;
  return 0;
}

}  // namespace flopgen
