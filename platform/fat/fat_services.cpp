/*
 * Serves the DOS-style file calls on FAT volumes: listing, opening, reading, writing, closing and
 * changing entries. A call that takes a path goes through begin, which splits it, picks the
 * drive's volume and locates the name, all into one fat_call. Checks follow in an order that
 * decides which DOS error the caller sees, and they come before the call's own changes to the
 * volume. Open files are counted on the volume, so that the last close can unmount one that was
 * detached meanwhile.
 */
#include "platform/fat/fat_services.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console_output.h"
#include "platform/dos_errors.h"
#include "platform/dos_fcntl.h"
#include "platform/dos_path.h"
#include "platform/dos_time.h"
#include "platform/drives.h"
#include "platform/fat/fat_file.h"
#include "platform/fat/fat_path.h"
#include "platform/listing_end.h"
#include "platform/name_pattern.h"

namespace flopgen {

namespace {

// The access mode is a number in the low two bits, not a set of flags, so it is masked out and
// compared with O_RDONLY.
constexpr int access_mask = 0x0003;
// A bit of fat_access's mode, not an open flag: modes 2 and 6 ask for writing, 0 and 4 do not.
constexpr int access_write = 2;

// Filled by begin and usable only when that returned 0. Even then location.entry means something
// only if the name exists and is not the root.
struct fat_call {
  split_path path;
  fat_volume* volume;
  fat_location location;
};

// Finds where path lands; -1 with the DOS error set.
int begin(const char* path, fat_call* call) {
  if (split_dos_path(path, &call->path) != 0) return -1;
  call->volume = drive_volume(call->path.drive);
  if (call->volume == nullptr) return -1;
  return fat_locate(call->volume, call->path, &call->location);
}

int fail_write_protect() { return dos_fail(doserr_write_protect, EACCES); }

// The entry an existing-entry call acts on, checked for a writable medium.
int begin_change(const char* path, fat_call* call) {
  if (begin(path, call) != 0) return -1;
  // The root counts as existing and gets past this check, so each caller must turn it away before
  // touching the entry.
  if (!call->location.exists) return dos_fail(doserr_file_not_found, ENOENT);
  if (!call->volume->writable) return fail_write_protect();
  return 0;
}

bool is_directory(const fat_entry& entry) { return (entry.attributes & fat_attribute_directory) != 0; }
bool is_read_only(const fat_entry& entry) { return (entry.attributes & fat_attribute_read_only) != 0; }

bool wants_write(int open_flags) {
  // Creating, truncating and appending count as writing even with O_RDONLY. O_RDONLY with O_CREAT
  // is therefore refused on a write-protected diskette, even for a file that exists.
  return (open_flags & access_mask) != O_RDONLY || (open_flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

int truncate_entry(fat_call* call) {
  fat_entry& entry = call->location.entry;
  if (entry.first_cluster == 0 && entry.size == 0) return 0;
  // The chain is handed over before the entry forgets its first cluster; once that is zeroed,
  // nothing here could name the chain. The entry is changed in place, so fat_open goes on with an
  // empty file.
  fat_free_chain_later(call->volume, entry.first_cluster, false);
  entry.first_cluster = 0;
  entry.size = 0;
  if (fat_store_entry(&call->location.parent, entry) != 0) return fat_fail_medium(true);
  return 0;
}

int create_entry(fat_call* call, int permission) {
  // Without S_IWRITE the new file is marked read-only, yet the handle from the same open may still
  // write, because the read-only check is made only for entries that existed before.
  std::uint8_t attributes = fat_attribute_archive | ((permission & S_IWRITE) != 0 ? 0 : fat_attribute_read_only);
  if (fat_add_entry(&call->location.parent, call->location.last_name, attributes, &call->location.entry) != 0) {
    if (errno == EIO) return fat_fail_medium(true);
    // A name FAT cannot hold, or a full root, is refused as DOS refuses it;
    // the refusal names no cause, so a full root is said.
    if (errno == ENOSPC && call->location.parent.first_cluster == 0) drives_tell_root_full(call->path.drive);
    return dos_fail(doserr_access_denied, EACCES);
  }
  call->location.exists = true;
  return 0;
}

// Refused as DOS refuses a name it cannot make, said once per name.
int refuse_name(const char* path, const char* why, const char* name) {
  // Lives as long as the process and is keyed by the whole line, so the same file reached by
  // another spelling of its path is announced again. A repeat is silent but fails all the same.
  static std::vector<std::string> told;
  char line[max_path_length + fat_long_name_units * 3 + 80];
  _snprintf(line, sizeof line, "%s cannot be made: %s%s", path, why, name);
  if (std::find(told.begin(), told.end(), line) == told.end()) {
    told.push_back(line);
    platform_notice("%s", line);
  }
  return dos_fail(doserr_access_denied, EACCES);
}

// A device name would open the device on DOS, never a file.
int check_device_name(const char* path, const fat_location& location) {
  // Asked only under O_CREAT and before it matters whether the entry exists, so a nul.txt already
  // on the diskette can be opened without O_CREAT but not with it.
  const char* device = fat_device_name(location.last_name);
  if (device == nullptr) return 0;
  return refuse_name(path, "it is the DOS device name ", device);
}

// A name that only comes to an entry's name (case, trailing dots or spaces,
// an alias, one long name) would put a file in the place of another.
int check_same_name(const char* path, const fat_location& location) {
  const fat_entry& entry = location.entry;
  // With README.TXT stored without case flags, creating readme.txt is refused here, while opening
  // it without O_CREAT does not come this way.
  if (fat_is_exact_name(location.last_name, entry.long_name, entry.short_name, entry.case_flags)) return 0;
  char shown[fat_long_name_units * 3 + 1];
  fat_shown_name(entry.long_name, entry.short_name, entry.case_flags, shown);
  char what[sizeof shown + 40];
  _snprintf(what, sizeof what, "%s on the diskette", shown);
  return refuse_name(path, "it comes to the same name as ", what);
}

// Admits the entry to an existing open, or says why not.
int check_existing(const char* path, const fat_call& call, int open_flags) {
  const fat_entry& entry = call.location.entry;
  // Both flags must be set; O_EXCL alone changes nothing. Tested before the name check, so an
  // exclusive create reports that the file exists even when the two names differ in case.
  if ((open_flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return dos_fail(doserr_file_exists, EEXIST);
  if ((open_flags & O_CREAT) != 0 && check_same_name(path, call.location) != 0) return -1;
  if (is_directory(entry) || (entry.attributes & fat_attribute_label) != 0) return dos_fail(doserr_access_denied, EACCES);
  if (wants_write(open_flags) && is_read_only(entry)) return dos_fail(doserr_access_denied, EACCES);
  return 0;
}

// Labels need _A_VOLID in the mask, and a mask of exactly _A_VOLID admits labels alone. Otherwise
// each hidden, system or directory bit of the entry must also be in the mask: a hidden directory
// (0x12) under _A_SUBDIR (0x10) leaves 0x02 and is skipped. Read-only and archive bits never hold
// an entry back.
bool mask_admits(unsigned mask, unsigned char attributes) {
  if ((attributes & _A_VOLID) != 0) return (mask & _A_VOLID) != 0;
  if (mask == _A_VOLID) return false;
  return (attributes & (_A_HIDDEN | _A_SYSTEM | _A_SUBDIR) & ~mask) == 0;
}

void fill_record(find_t* record, const fat_entry& entry) {
  record->attrib = static_cast<unsigned char>(entry.attributes & 0x3F);
  record->wr_time = entry.time;
  record->wr_date = entry.date;
  // Directories and labels report size 0, whatever their entry stores.
  record->size = is_directory(entry) || (entry.attributes & _A_VOLID) != 0 ? 0 : static_cast<long>(entry.size);
  std::strcpy(record->name, entry.short_name);
}


}  // namespace

unsigned fat_list_next(find_t* record) {
  // The record carries the whole state of a listing: directory path, pattern, mask and next slot.
  // The directory is located afresh on each call, so nothing stays open between calls and an
  // abandoned listing needs no cleanup.
  if (record->reserved_phase == listing_phase_done) return end_of_listing(record);
  fat_call call;
  fat_directory directory;
  if (begin(record->reserved_directory, &call) != 0) return last_dos_code();
  if (!call.location.exists) {
    dos_fail(doserr_path_not_found, ENOENT);
    return last_dos_code();
  }
  if (fat_enter_location(call.location, &directory) != 0) return last_dos_code();
  std::uint32_t slot = record->reserved_slot < 0 ? 0 : static_cast<std::uint32_t>(record->reserved_slot);
  fat_entry entry;
  for (;;) {
    int found = fat_next_entry(&directory, &slot, &entry);
    // Stored before the entry is judged, so the next call resumes after it whether it was returned
    // or skipped.
    record->reserved_slot = static_cast<long>(slot);
    if (found < 0) {
      fat_fail_medium(false);
      return last_dos_code();
    }
    if (found == 0) return end_of_listing(record);
    if (!mask_admits(record->reserved_mask, entry.attributes)) continue;
    // A name no path can reach back (empty, or holding a separator) would
    // lead a walk to some other directory, even the one it is listing.
    if (entry.short_name[0] == '\0' || std::strpbrk(entry.short_name, "\\/") != nullptr) continue;
    // The pattern is held against the 8.3 name only, which is also the name the record returns; a
    // long name plays no part.
    if (!name_matches(record->reserved_pattern, entry.short_name)) continue;
    fill_record(record, entry);
    return 0;
  }
}

// The first refusal wins: opening a missing file for writing on a protected diskette reports write
// protection, not a missing file. The caller owns the result until fat_close deletes it.
fat_file* fat_open(const char* path, int open_flags, int permission) {
  fat_call call;
  if (begin(path, &call) != 0) return nullptr;
  bool writes = wants_write(open_flags);
  int result = 0;
  if (call.location.is_root) {
    result = dos_fail(doserr_access_denied, EACCES);
  } else if (writes && !call.volume->writable) {
    result = fail_write_protect();
  } else if ((open_flags & O_CREAT) != 0 && check_device_name(path, call.location) != 0) {
    result = -1;
  } else if (call.location.exists) {
    result = check_existing(path, call, open_flags);
    // Truncation waits until the open is admitted, so a refused open leaves the file's contents
    // alone.
    if (result == 0 && (open_flags & O_TRUNC) != 0) result = truncate_entry(&call);
  } else {
    result = (open_flags & O_CREAT) != 0 ? create_entry(&call, permission) : dos_fail(doserr_file_not_found, ENOENT);
  }
  if (result != 0) return nullptr;
  fat_file* file = new fat_file;
  // Only the access bits decide whether the handle may write: O_RDONLY with O_TRUNC empties the
  // file but yields a handle for reading.
  fat_file_open(call.location, (open_flags & access_mask) != O_RDONLY, (open_flags & O_APPEND) != 0, file);
  call.volume->open_files += 1;
  return file;
}

int fat_read(fat_file* file, void* buffer, unsigned count) {
  int n = fat_file_read(file, buffer, count);
  if (n < 0) return dos_fail(doserr_read_fault, EBADF);
  return n;
}

int fat_write(fat_file* file, const void* buffer, unsigned count) {
  int n = fat_file_write(file, buffer, count);
  // A full diskette stores less than asked, which no message explains.
  if ((n < 0 || static_cast<unsigned>(n) < count) && errno == ENOSPC) drives_tell_full(drive_holding(file->volume));
  // A short write is a success to the caller: if 600 of 1000 bytes fit, the full diskette is
  // announced and 600 returned. Only a negative count becomes a DOS error.
  if (n >= 0) return n;
  if (errno == ENOSPC) return dos_fail(doserr_disk_full, ENOSPC);
  return dos_fail(doserr_write_fault, EBADF);
}

int fat_close(fat_file* file) {
  // Taken now because file is deleted below, while the volume is still needed for the count and
  // the unmount.
  fat_volume* volume = file->volume;
  int result = fat_file_close(file);
  // Deleted even when closing failed, so the caller must not use or close it again after an error.
  delete file;
  volume->open_files -= 1;
  // The count has to be lowered first, or the last close would not see 0. A failed unmount fails
  // this close, the last call that can report it.
  if (volume->detached && volume->open_files == 0 && fat_unmount(volume) != 0) result = -1;
  return result == 0 ? 0 : dos_fail(doserr_write_fault, EBADF);
}

int fat_access(const char* path, int mode) {
  fat_call call;
  if (begin(path, &call) != 0) return -1;
  if (!call.location.exists) return dos_fail(doserr_file_not_found, ENOENT);
  bool read_only = !call.volume->writable || (!call.location.is_root && is_read_only(call.location.entry));
  if ((mode & access_write) != 0 && read_only) return dos_fail(doserr_access_denied, EACCES);
  return 0;
}

int fat_stat(const char* path, struct _stat* status) {
  fat_call call;
  if (begin(path, &call) != 0) return -1;
  if (!call.location.exists) return dos_fail(doserr_file_not_found, ENOENT);
  const fat_entry& entry = call.location.entry;
  bool root = call.location.is_root;
  bool directory = root || is_directory(entry);
  // The root has no entry and so no stamp of its own. It gets 1 January 1980, the first DOS date:
  // day 1 plus month 1 shifted left by 5 is 0x21, with year offset 0.
  dos_stamp stamp{root ? 0x21u : entry.date, root ? 0u : entry.time};
  status->st_mtime = dos_stamp_to_seconds(stamp);
  status->st_atime = status->st_mtime;
  status->st_size = directory ? 0 : static_cast<long>(entry.size);
  bool writable = call.volume->writable && (root || !is_read_only(entry));
  status->st_mode = dos_stat_mode(directory, writable);
  return 0;
}

int fat_utime(const char* path, long long modtime) {
  fat_call call;
  if (begin_change(path, &call) != 0) return -1;
  fat_entry& entry = call.location.entry;
  // The root test comes first, since the root leaves entry without meaning.
  if (call.location.is_root || is_directory(entry) || is_read_only(entry)) return dos_fail(doserr_access_denied, EACCES);
  dos_stamp stamp = dos_stamp_from_seconds(modtime);
  entry.date = stamp.date;
  entry.time = stamp.time;
  if (fat_store_entry(&call.location.parent, entry) != 0) return fat_fail_medium(true);
  return 0;
}

int fat_chmod(const char* path, int permission) {
  fat_call call;
  if (begin_change(path, &call) != 0) return -1;
  if (call.location.is_root) return dos_fail(doserr_access_denied, EACCES);
  fat_entry& entry = call.location.entry;
  std::uint8_t changed = (permission & S_IWRITE) != 0 ? entry.attributes & ~fat_attribute_read_only
                                                       : entry.attributes | fat_attribute_read_only;
  // A file already in the wanted state succeeds without a write to the directory.
  if (changed == entry.attributes) return 0;
  entry.attributes = changed;
  if (fat_store_entry(&call.location.parent, entry) != 0) return fat_fail_medium(true);
  return 0;
}

int fat_remove(const char* path) {
  fat_call call;
  if (begin_change(path, &call) != 0) return -1;
  const fat_entry& entry = call.location.entry;
  if (call.location.is_root || is_directory(entry) || is_read_only(entry)) return dos_fail(doserr_access_denied, EACCES);
  // The entry goes before its chain: if deleting it fails, the clusters are not given up while a
  // name still points at them.
  if (fat_delete_entry(&call.location.parent, entry) != 0) return fat_fail_medium(true);
  fat_free_chain_later(call.volume, entry.first_cluster, false);
  return 0;
}

int fat_rmdir(const char* path) {
  fat_call call;
  // begin_change is not used here because it tests write protection first. This way, naming a file
  // instead of a directory gives path not found even on a protected diskette.
  if (begin(path, &call) != 0) return -1;
  if (!call.location.exists) return dos_fail(doserr_file_not_found, ENOENT);
  const fat_entry& entry = call.location.entry;
  if (!call.location.is_root && !is_directory(entry)) return dos_fail(doserr_path_not_found, ENOENT);
  if (call.location.is_root) return dos_fail(doserr_access_denied, EACCES);
  if (!call.volume->writable) return fail_write_protect();
  fat_directory directory;
  // A directory reached through a loop or a cross-link is never taken apart.
  if (fat_enter_location(call.location, &directory) != 0) return dos_fail(doserr_access_denied, EACCES);
  if (!fat_directory_is_empty(&directory)) return dos_fail(doserr_access_denied, EACCES);
  if (fat_delete_entry(&call.location.parent, entry) != 0) return fat_fail_medium(true);
  // The last argument is true for a directory's chain; truncating and removing files pass false.
  fat_free_chain_later(call.volume, entry.first_cluster, true);
  // The freed cluster must no longer be listed among the volume's directories, since it can later
  // hold something else.
  call.volume->directories.erase(entry.first_cluster);
  return 0;
}

}  // namespace flopgen
