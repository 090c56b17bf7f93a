#include "platform/drives/drives.h"

#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_path.h"
#include "platform/drives/blank_image.h"
#include "platform/drives/drive_faults.h"
#include "platform/drives/drive_notices.h"
#include "platform/drives/drive_ops.h"
#include "platform/drives/drive_set.h"
#include "platform/drives/folder_drive.h"
#include "platform/drives/folder_index.h"
#include "platform/drives/medium_opening.h"
#include "platform/drives/write_out_progress.h"
#include "platform/fat/fat_services.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// One write-out of the drive's volume, watched so a long one shows how
// far it came; -1 when it failed, which is the drive's write fault.
int watched_write_out(drive_set& drives, int drive, int (*write_out)(fat_volume* volume)) {
  fat_volume* volume = drive_at(drives, drive).volume;
  bool began = write_out_progress_begin(drives, drive);
  int written = write_out(volume);
  write_out_progress_end(drives, began);
  if (written == 0) return 0;
  drive_note_write_fault(drives, drive);
  return -1;
}

int write_out_first(drive_set& drives, int drive) {
  return drive_at(drives, drive).volume != nullptr ? watched_write_out(drives, drive, fat_flush) : 0;
}

// A medium that failed is not written again: each try costs time and
// wear on a diskette that is failing, and what it did not take is lost
// with the run anyway. A volume with files open waits for their close.
bool leaves_unwritten(const drive_state& state) {
  return state.faulted && fat_medium_of(state.volume).open_files == 0;
}

// The descriptor of the medium the drive holds, or -1.
int held_descriptor(const drive_state& state) {
  if (state.volume != nullptr) return fat_medium_of(state.volume).fd;
  return state.kept ? state.kept_fd : -1;
}

// A new image goes to its name once all of it is written, or as far as a
// failed write-out got, synced once before. One handed by the run that
// started this one is that run's to put in place.
int place_new_image(drive_set& drives, int drive) {
  drive_state& state = drive_at(drives, drive);
  if (!state.unseen) return 0;
  state.unseen = false;
  int fd = held_descriptor(state);
  if (fd < 0 || !blank_image_in_making(drives, drive)) return 0;
  int placed = blank_image_put_in_place(drives, drive, fd, state.medium_path);
  // Anything written after, through a file still open, is ordered again.
  if (state.volume != nullptr) fat_set_unseen(state.volume, false);
  return placed == 0 ? 0 : -1;
}

// Written out and closed; -1 (said) when the medium did not take it.
int let_go(drive_set& drives, int drive) {
  drive_state& state = drive_at(drives, drive);
  int result = 0;
  if (state.volume != nullptr && !state.faulted) result = write_out_first(drives, drive);
  if (place_new_image(drives, drive) != 0) result = -1;
  if (state.volume != nullptr && leaves_unwritten(state)) {
    int fd = fat_medium_of(state.volume).fd;
    fat_unmount_unwritten(state.volume);
    // The close of a failed medium only says again what was said.
    host->close(fd);
  } else if (state.volume != nullptr && fat_release(state.volume) != 0) {
    result = -1;
  }
  state.volume = nullptr;
  if (state.kept) {
    state.kept = false;
    if (host->close(state.kept_fd) != 0) result = -1;
  }
  if (result != 0) drive_note_write_fault(drives, drive);
  return result;
}

// Written out and read afresh on the next use, the medium kept open.
int keep_medium_only(drive_set& drives, int drive) {
  drive_state& state = drive_at(drives, drive);
  int result = state.faulted ? 0 : write_out_first(drives, drive);
  fat_volume* volume = state.volume;
  state.volume = nullptr;
  state.kept = true;
  fat_medium_facts medium = fat_medium_of(volume);
  state.kept_fd = medium.fd;
  state.kept_writable = medium.writable;
  state.kept_is_device = medium.is_device;
  if (state.faulted) {
    fat_unmount_unwritten(volume);
    return result;
  }
  if (fat_unmount_keeping_medium(volume) == 0) return result;
  drive_note_write_fault(drives, drive);
  return -1;
}

}  // namespace

void drives_keep_quiet(drive_set& drives) { drives.notices->quiet = true; }

int drive_of_path(const char* dos_path) {
  char letter = dos_path[0];
  if (letter == '\0' || dos_path[1] != ':') return -1;
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

bool drive_is_fat(drive_set& drives, int drive) {
  if (drive < 0 || drive >= drive_letters) return false;
  const char* setting = drive_setting(drives, drive);
  if (setting == nullptr) return false;
  if (drive_setting_is_changer(setting)) return true;
  // "%%" is one '%' whatever the value names; a value that cannot be a
  // path is left to the FAT drive, which says why.
  char path[drive_setting_room];
  if (!drive_medium_path(setting, 1, path)) return true;
  // A medium this run holds open at that path is no folder: no need to ask.
  const drive_state& state = drive_at(drives, drive);
  if (state.volume != nullptr && std::strcmp(state.medium_path, path) == 0) return true;
  // A folder whose root was opened and found fit in this use still is one.
  if (drives.guard.drive_fit[drive]) return false;
  host_file_info info;
  return host->info_at(host_cwd, path, true, &info) != 0 || info.kind != host_kind_directory;
}

// The volume in a FAT drive, mounted on first use (a missing image is made
// a blank diskette); null with the DOS error set. Counts as an access for
// the changer.
fat_volume* drive_volume(drive_set& drives, int drive) {
  if (drive < 0 || drive >= drive_letters) {
    dos_fail(doserr_invalid_drive, ENOENT);
    return nullptr;
  }
  const char* setting = drive_setting(drives, drive);
  drive_state& state = drive_at(drives, drive);
  if (state.medium == 0) state.medium = 1;
  char path[drive_setting_room];
  if (setting == nullptr) {
    dos_fail(doserr_invalid_drive, ENOENT);
    return nullptr;
  }
  if (!drive_medium_path(setting, state.medium, path)) {
    drive_explain(drives, drive, setting, drive_setting_trouble(setting));
    dos_fail(doserr_not_ready, EACCES);
    return nullptr;
  }
  state.accessed = true;
  if (state.volume != nullptr && std::strcmp(state.medium_path, path) == 0) return state.volume;
  if (std::strcmp(state.medium_path, path) != 0) let_go(drives, drive);
  // Trying again at every call would make a half-made image on the second
  // try, or wait for a held medium once per call.
  if (state.unusable || drive_mount_medium(drives, drive, path) != 0) {
    state.unusable = true;
    dos_fail(doserr_not_ready, EACCES);
    return nullptr;
  }
  // The diskette a Retry must find again.
  if (!state.serial_known) state.serial = fat_medium_of(state.volume).serial;
  state.serial_known = true;
  return state.volume;
}

int resolve_drive(drive_set& drives, const char* dos_path, drive_target* target) {
  int drive = drive_of_path(dos_path);
  target->drives = &drives;
  target->drive = drive;
  target->volume = nullptr;
  if (!drive_is_fat(drives, drive)) {
    target->ops = &folder_drive_ops;
    return 0;
  }
  target->ops = &fat_drive_ops;
  // A path DOS would refuse is refused before the medium is touched.
  if (split_dos_path(dos_path, &target->parts) != 0) return -1;
  target->volume = drive_volume(drives, drive);
  return target->volume != nullptr ? 0 : -1;
}

int drive_set_label(drive_set& drives, int drive, const unsigned char* label) {
  errno_keeper keep;
  fat_volume* volume = drive_volume(drives, drive);
  if (volume == nullptr) return -1;
  return fat_write_label(volume, label);
}

int drives_key_wait(drive_set& drives) {
  layout_guard_forget(drives);
  write_out_progress_new_cycle(drives);
  for (int drive = 0; drive < drive_letters; ++drive) {
    drive_state& state = drive_at(drives, drive);
    if (!state.accessed) continue;
    // Written out and closed: the operator may swap the diskette now, and
    // the next use reads whatever medium is in the drive then. A write
    // fault keeps the volume, so that a Retry may write it again.
    if (!state.faulted && write_out_first(drives, drive) != 0) return -1;
    if (let_go(drives, drive) != 0) return -1;
    state.accessed = false;
    state.unusable = false;
    state.serial_known = false;
    const char* setting = drive_setting(drives, drive);
    if (setting != nullptr && drive_setting_is_changer(setting)) state.medium = (state.medium == 0 ? 1 : state.medium) + 1;
  }
  return 0;
}

// A diskette is finished when the program has seen every file of its disk
// directory, or reports a failure, or hands the medium to a command or to
// the operator: all of it goes out then, in order, synced, before the
// program says so.
int drives_write_out(drive_set& drives) {
  for (int drive = 0; drive < drive_letters; ++drive) {
    if (write_out_first(drives, drive) != 0) return -1;
  }
  return 0;
}

int drives_diskette_copied(drive_set& drives) {
  for (int drive = 0; drive < drive_letters; ++drive) {
    if (write_out_first(drives, drive) != 0) return -1;
    // A new image is whole now: it goes to its name before the program
    // says the disk is done, as a diskette is on the medium by then.
    const drive_state& state = drive_at(drives, drive);
    if (state.volume != nullptr && fat_medium_of(state.volume).open_files != 0) continue;
    if (place_new_image(drives, drive) != 0) {
      drive_note_write_fault(drives, drive);
      return -1;
    }
  }
  return 0;
}

// Lines while it copies only let a device take the data that fills whole
// cylinders, so the head never goes back to the FAT and the root for each
// file.
int drives_write_out_progress(drive_set& drives) {
  for (int drive = 0; drive < drive_letters; ++drive) {
    // Called before every line the program shows: an image has nothing
    // to take here, so it costs nothing.
    fat_volume* volume = drive_at(drives, drive).volume;
    if (volume == nullptr || !fat_medium_of(volume).is_device || drive_at(drives, drive).faulted) continue;
    if (watched_write_out(drives, drive, fat_write_progress) != 0) return -1;
  }
  return 0;
}

bool drives_show_progress(drive_set& drives) { return write_out_progress_wanted(drives); }

void drives_listed_from_host(drive_set& drives, const std::vector<long long>& sizes) {
  write_out_progress_listed(drives, sizes);
}

namespace {

// A command handed a medium may have been stopped between the label's two
// places, or failed at the second: they are made equal and go out before
// the run goes on, so no diskette is done with them apart.
int mend_labels_left_apart(drive_set& drives, const bool* handed) {
  for (int drive = 0; drive < drive_letters; ++drive) {
    if (!handed[drive]) continue;
    fat_volume* volume = drive_volume(drives, drive);
    if (volume != nullptr && fat_mend_label_copy(volume) > 0 && write_out_first(drives, drive) != 0) return -1;
  }
  return 0;
}

// What a child command may have written is read afresh; a volume that
// cannot be kept is read afresh on its next use. A copy of the system area
// the command returned stands for the medium's boot sector and root; one
// still as handed was not returned by a LABEL of ours that succeeded.
int refresh_after_child(drive_set& drives, int drive) {
  drive_state& state = drive_at(drives, drive);
  fat_held_area returned;
  bool was_returned = state.held_fd >= 0 &&
                      fat_read_held_area(state.held_fd, fat_held_state::returned,
                                         host->size_of(fat_medium_of(state.volume).fd), &returned);
  if (!state.faulted && fat_remount_after_child(state.volume, was_returned ? &returned : nullptr) == 0) return 0;
  return keep_medium_only(drives, drive);
}

// The copies handed with the media are done with.
void close_held_areas(drive_set& drives) {
  errno_keeper keep;
  for (int drive = 0; drive < drive_letters; ++drive) {
    drive_state& state = drive_at(drives, drive);
    if (state.held_fd >= 0) host->close(state.held_fd);
    state.held_fd = -1;
  }
}

int reread(drive_set& drives) {
  folder_index_forget(drives);
  for (int drive = 0; drive < drive_letters; ++drive) {
    fat_volume* volume = drive_at(drives, drive).volume;
    if (volume != nullptr && fat_medium_of(volume).open_files == 0 && refresh_after_child(drives, drive) != 0) return -1;
  }
  return 0;
}

// The medium this run holds is inheritable no longer.
void take_media_back(drive_set& drives) {
  errno_keeper keep;
  for (int drive = 0; drive < drive_letters; ++drive) {
    drive_state& state = drive_at(drives, drive);
    if (state.handed) host->set_inheritable(state.handed_fd, false);
    if (state.held_fd >= 0) host->set_inheritable(state.held_fd, false);
    state.handed = false;
  }
}

}  // namespace

int drives_child_end(drive_set& drives) {
  bool handed[drive_letters];
  for (int drive = 0; drive < drive_letters; ++drive) {
    drive_state& state = drive_at(drives, drive);
    handed[drive] = state.handed;
    // The command left its syncing to this run.
    if (state.handed && state.volume != nullptr) fat_take_unsynced_writes(state.volume);
  }
  take_media_back(drives);
  // The console was the command's: what it did is told only now.
  write_out_progress_tick(drives);
  int result = reread(drives);
  close_held_areas(drives);
  if (result == 0) result = mend_labels_left_apart(drives, handed);
  write_out_progress_end(drives, drives.progress.activity == progress_activity::label);
  return result;
}

namespace {

// What the medium did not take is still pending: written again, in order.
int write_again(drive_set& drives, int drive) {
  drive_state& state = drive_at(drives, drive);
  if (state.volume == nullptr) return -1;
  // The operator may have swapped the diskette at the question: what is
  // pending belongs to the one this cycle wrote, never to another.
  if (fat_medium_of(state.volume).is_device && !fat_medium_still_holds(state.volume)) {
    drive_tell_other_diskette(drives, drive, state.medium_path);
    return -1;
  }
  state.faulted = false;
  if (write_out_first(drives, drive) != 0) return -1;
  drives.write_faulted = false;
  for (const drive_state& other : drives.table) drives.write_faulted = drives.write_faulted || other.faulted;
  return 0;
}

// Let go without a write: what this cycle wrote is on the diskette it began on.
void refuse_other_diskette(drive_set& drives, int drive) {
  drive_state& state = drive_at(drives, drive);
  drive_tell_other_diskette(drives, drive, state.medium_path);
  int fd = fat_medium_of(state.volume).fd;
  fat_unmount_unwritten(state.volume);
  host->close(fd);
  state.volume = nullptr;
  // Not taken by the next call either, until the operator may have changed it.
  state.unusable = true;
}

}  // namespace

int drives_retry(drive_set& drives, const drive_fault& fault) {
  int drive = fault.drive;
  if (drive < 0 || drive >= drive_letters) return -1;
  if (fault.kind == drive_fault_write) return write_again(drives, drive);
  drive_state& state = drive_at(drives, drive);
  // Opened again, so a diskette put in or unprotected since is seen.
  if (state.volume != nullptr && fat_medium_of(state.volume).open_files != 0) return -1;
  if (state.volume != nullptr && let_go(drives, drive) != 0) return -1;
  state.unusable = false;
  fat_volume* volume = drive_volume(drives, drive);
  if (volume == nullptr) return -1;
  if (fat_medium_of(volume).serial == state.serial) return 0;
  refuse_other_diskette(drives, drive);
  return -1;
}

int drives_return_held_area(drive_set& drives, int drive) {
  if (drive < 0 || drive >= drive_letters) return -1;
  drive_state& state = drive_at(drives, drive);
  if (state.held_fd < 0 || state.volume == nullptr || state.faulted) return -1;
  if (write_out_first(drives, drive) != 0) return -1;
  return fat_return_held_area(state.volume, state.held_fd) == 0 ? state.held_fd : -1;
}

int drives_close(drive_set& drives) {
  folder_index_forget(drives);
  folder_drive_let_go(drives);
  for (int drive = 0; drive < drive_letters; ++drive) let_go(drives, drive);
  int result = drives.write_faulted ? -1 : 0;
  // What was said and which medium is in are the run's: whatever uses the
  // drives next starts afresh, with nothing held any more.
  write_out_progress_new_cycle(drives);
  for (drive_state& state : drives.table) state = drive_state{};
  drives.blanks_made = 0;
  drives.write_faulted = false;
  drive_notices_forget(drives);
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

// What the volume holds of its system area, right after the write-out
// before the child, in a memory file the child inherits: its number, or
// "" when there is none (a medium kept without its volume, no memory).
// Only a device's: an image's system area is in the host's cache for both
// programs, where the copy costs more calls than the reads it saves.
std::string held_area_for_child(drive_state& state) {
  state.held_fd = -1;
  if (state.volume == nullptr || !fat_medium_of(state.volume).is_device) return "";
  int fd = host->make_memory_file("flopgen-held-area");
  if (fd < 0) return "";
  if (fat_hold_system_area(state.volume, fd) != 0 || host->set_inheritable(fd, true) != 0) {
    host->close(fd);
    return "";
  }
  state.held_fd = fd;
  return std::to_string(fd);
}

void add_child_settings(drive_set& drives, std::vector<std::string>* settings) {
  for (int drive = 0; drive < drive_letters; ++drive) {
    drive_state& state = drive_at(drives, drive);
    state.handed = false;
    const char* setting = drive_setting(drives, drive);
    if (setting == nullptr) continue;
    char path[drive_setting_room];
    int medium = state.medium == 0 ? 1 : state.medium;
    if (drive_setting_is_changer(setting) && drive_medium_path(setting, medium, path)) {
      char literal[2 * drive_setting_room];
      write_literal_path(path, literal, sizeof literal);
      settings->push_back(std::string("FLOPGEN_DRIVE_") + static_cast<char>('A' + drive) + "=" + literal);
    }
    // The medium this run holds is handed over, so the child is let in.
    int fd = held_descriptor(state);
    if (fd < 0 || host->set_inheritable(fd, true) != 0) continue;
    state.handed = true;
    state.handed_fd = fd;
    settings->push_back(std::string("FLOPGEN_MEDIUM_FD_") + static_cast<char>('A' + drive) + "=" + std::to_string(fd));
    settings->push_back(std::string("FLOPGEN_MEDIUM_HELD_") + static_cast<char>('A' + drive) + "=" +
                        held_area_for_child(state));
    // A new image not yet at its name: the child leaves its syncing to this run.
    const char* unseen = !state.unseen                          ? ""
                         : blank_image_in_making(drives, drive) ? drives.blanks[drive].path
                                                                : drives.configuration->medium_unseen[drive].c_str();
    settings->push_back(std::string("FLOPGEN_MEDIUM_UNSEEN_") + static_cast<char>('A' + drive) + "=" + unseen);
  }
}

}  // namespace

int drives_child_start(drive_set& drives, std::vector<std::string>* settings) {
  if (drives_write_out(drives) != 0) return -1;
  add_child_settings(drives, settings);
  for (int drive = 0; drive < drive_letters; ++drive) {
    const drive_state& state = drive_at(drives, drive);
    bool device = state.volume != nullptr ? fat_medium_of(state.volume).is_device : state.kept && state.kept_is_device;
    if (state.handed && device) write_out_progress_command(drives, drive);
  }
  return 0;
}

}  // namespace flopgen
