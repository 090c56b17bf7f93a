// The drive operations of a FAT volume: the FAT driver's services, on the
// medium the drive holds.
#include "platform/drives/fat_drive.h"

#include "platform/drives/drive_faults.h"
#include "platform/drives/drive_notices.h"
#include "platform/drives/drive_set.h"
#include "platform/fat/fat_services.h"

namespace flopgen {

namespace {

// One open file: the driver's own file beside the drive number, which a failed write needs to mark
// the right drive. Made by open_file, deleted by close_file.
struct fat_drive_file : drive_file {
  fat_file* file;
  int drive;
};

// The cast is unchecked: it holds only for places that locate below made, which carry this file's
// table of operations.
fat_place* fat_of(const drive_place* place) { return static_cast<const fat_drive_place*>(place)->place; }
fat_file* file_of(drive_file* file) { return static_cast<fat_drive_file*>(file)->file; }

// Needs target.volume set, as resolve_drive leaves it when it returns 0 for a FAT drive. A name
// that is not there can still give a place, with exists false; null comes back only when fat_find
// gives none.
drive_place* locate(const drive_target& target, const char*) {
  fat_place_facts facts;
  fat_place* place = fat_find(target.volume, target.parts, &facts);
  if (place == nullptr) return nullptr;
  bool plain_file = facts.exists && !facts.directory && !facts.label;
  fat_drive_place found{{&fat_drive_ops, target.drives, facts.exists, facts.at_root, facts.directory, plain_file,
                         facts.read_only, false, facts.write_protected},
                        place, target.drive};
  // The record comes from the drive set's fat_places, so each place must go back through release.
  return take_place(&target.drives->fat_places, found);
}

// The driver's place is read out of the record, so it is forgotten before the record is given
// back.
void release(drive_place* place) {
  fat_forget(fat_of(place));
  give_back_place(&place->drives->fat_places, static_cast<fat_drive_place*>(place));
}

// Null for every path: a file on a FAT volume is opened from its place, by open_file.
drive_file* open_directly(const drive_target&, const char*, int) { return nullptr; }

int refuse_new_name(const drive_place* place, const char* path) { return fat_refuse_device_name(fat_of(place), path); }

int refuse_other_name(const drive_place* place, const char* path) { return fat_refuse_other_name(fat_of(place), path); }

drive_file* open_file(drive_place* place, int open_flags, int permission) {
  fat_file* file = fat_open(fat_of(place), open_flags, permission);
  // Asked only after a failed open, so a full root directory is told apart from other failures.
  if (file == nullptr && fat_root_was_full(fat_of(place))) {
    drives_tell_root_full(*place->drives, static_cast<fat_drive_place*>(place)->drive);
  }
  if (file == nullptr) return nullptr;
  // The drive set and number are copied, so later writes need not look at the place's record.
  return new fat_drive_file{{&fat_drive_ops, place->drives}, file, static_cast<fat_drive_place*>(place)->drive};
}

int read_file(drive_file* file, void* buffer, unsigned count) { return fat_read(file_of(file), buffer, count); }

// The store going out when full failed: the same write fault as at a flush.
int write_file(drive_file* file, const void* buffer, unsigned count) {
  int written = fat_write(file_of(file), buffer, count);
  // A negative count alone does not mark the drive: the driver must also say that the write
  // failed. The caller gets the count unchanged either way.
  if (written < 0 && fat_write_failed(file_of(file))) {
    drive_note_write_fault(*file->drives, static_cast<fat_drive_file*>(file)->drive);
  }
  return written;
}

int close_file(drive_file* file) {
  // Taken out before the wrapper is deleted. The wrapper is gone even when fat_close fails, so a
  // close cannot be repeated.
  fat_file* fat = file_of(file);
  delete static_cast<fat_drive_file*>(file);
  return fat_close(fat);
}

int describe(const drive_target& target, const char*, drive_entry_facts* facts) {
  fat_entry_facts entry;
  int found = fat_describe(target.volume, target.parts, &entry);
  // Only 1 fills facts; any other result is passed on with facts untouched.
  if (found != 1) return found;
  *facts = {entry.directory, entry.writable, entry.writable, entry.mtime, entry.size};
  return 1;
}

int set_time(drive_place* place, long long modtime) { return fat_set_time(fat_of(place), modtime); }

int set_attributes(drive_place* place, int permission) { return fat_set_attributes(fat_of(place), permission); }

int remove_file(drive_place* place) { return fat_remove(fat_of(place)); }

int remove_directory(drive_place* place) { return fat_rmdir(fat_of(place)); }

unsigned list_next(const drive_target& target, find_t* record) {
  return fat_list_next(target.volume, target.parts, record);
}

}  // namespace

// resolve_drive puts this table in a target when drive_is_fat holds.
const drive_ops fat_drive_ops = {
    .locate = locate,
    .release = release,
    .open_directly = open_directly,
    .refuse_new_name = refuse_new_name,
    .refuse_other_name = refuse_other_name,
    .open = open_file,
    .read = read_file,
    .write = write_file,
    .close = close_file,
    .describe = describe,
    .set_time = set_time,
    .set_attributes = set_attributes,
    .remove_file = remove_file,
    .remove_directory = remove_directory,
    .list_next = list_next,
};

}  // namespace flopgen
