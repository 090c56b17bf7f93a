// The DOS services on a volume that the face (fat_services.h) gives the
// drives: where a path lands, held for one call, and what is done there
// once the DOS rules passed.
#include "platform/fat/fat_services.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_fcntl.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_time.h"
#include "platform/dos/listing_end.h"
#include "platform/dos/name_pattern.h"
#include "platform/fat/fat_accounting.h"
#include "platform/fat/fat_directory.h"
#include "platform/fat/fat_entries.h"
#include "platform/fat/fat_file.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_name_index.h"
#include "platform/fat/fat_names.h"
#include "platform/fat/fat_path.h"
#include "platform/fat/fat_repair.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

// The access mode is a value in the low two bits, not a flag, so it is masked out and compared
// whole: O_RDWR | O_APPEND masks to O_RDWR, which differs from O_RDONLY and so counts as writing.
constexpr int access_mask = 0x0003;

// Finds where the path lands; -1 with the DOS error set.
int begin(fat_volume* volume, const split_path& parts, fat_place* call) {
  // Set before the lookup, which may fail: fat_find then hands the place to fat_forget, and that
  // reads the volume from it.
  call->volume = volume;
  return fat_locate(call->volume, parts, &call->location);
}

// One place is held at a time, in one service call: the volume's own,
// made once, as it holds a whole directory entry.
fat_place* take_place(fat_volume* volume) {
  // A place asked for while the spare one is held comes from the heap instead; fat_forget tells
  // the two apart by address. The spare one is not cleared between calls, so its fields still hold
  // what the last call left.
  if (volume->spare_place_taken) return new fat_place;
  if (volume->spare_place == nullptr) volume->spare_place = std::make_unique<fat_place>();
  volume->spare_place_taken = true;
  return volume->spare_place.get();
}

bool is_directory(const fat_entry& entry) { return (entry.attributes & fat_attribute_directory) != 0; }
bool is_read_only(const fat_entry& entry) { return (entry.attributes & fat_attribute_read_only) != 0; }

// The entry is changed in the place itself, so fat_open goes on to open the file with no clusters
// and size 0.
int truncate_entry(fat_place* call) {
  fat_entry& entry = call->location.entry;
  // A file already empty needs no directory write.
  if (entry.first_cluster == 0 && entry.size == 0) return 0;
  // Let go while the entry still names the chain; the next line wipes the only copy of its first
  // cluster held here.
  fat_free_chain_later(call->volume, entry.first_cluster, false);
  entry.first_cluster = 0;
  entry.size = 0;
  if (fat_store_entry(&call->location.parent, entry) != 0) return fat_fail_medium(true);
  return 0;
}

// Needs a place whose parent was found but whose last name was not. fat_add_entry fills the
// place's entry, so the place then reads as if the lookup had found the file.
int create_entry(fat_place* call, int permission) {
  std::uint8_t attributes = fat_attribute_archive | ((permission & S_IWRITE) != 0 ? 0 : fat_attribute_read_only);
  if (fat_add_entry(&call->location.parent, call->location.last_name, attributes, &call->location.entry) != 0) {
    if (errno == EIO) return fat_fail_medium(true);
    // A name FAT cannot hold, or a full root, is refused as DOS refuses it;
    // the refusal names no cause, so the drive says a full root.
    call->root_full = errno == ENOSPC && call->location.parent.first_cluster == 0;
    return dos_fail(doserr_access_denied, EACCES);
  }
  // From here on the place stands for a file that is there, as fat_file_open is given this same
  // location.
  call->location.exists = true;
  return 0;
}

// Refused as DOS refuses a name it cannot make; the teller says why.
int refuse_name(const fat_location& location, const char* path, const char* why, const char* name) {
  fat_volume* volume = location.parent.volume;
  // Without a teller the name is refused just the same, only unexplained.
  if (volume->teller != nullptr) {
    char line[max_path_length + fat_long_name_units * 3 + 80];
    _snprintf(line, sizeof line, "%s cannot be made: %s%s", path, why, name);
    volume->teller(volume->teller_context, fat_news::name_refused, line);
  }
  return dos_fail(doserr_access_denied, EACCES);
}

// A device name would open the device on DOS, never a file.
int check_device_name(const char* path, const fat_location& location) {
  const char* device = fat_device_name(location.last_name);
  if (device == nullptr) return 0;
  return refuse_name(location, path, "it is the DOS device name ", device);
}

// A name that only comes to an entry's name (case, leading spaces, trailing
// dots or spaces, an alias, one long name) would put a file in the place of another.
int check_same_name(const char* path, const fat_location& location) {
  // Reads the found entry without looking at exists, so it belongs after a lookup that found one.
  // Every stored form is handed over, as the case flags decide how a short name alone is shown.
  const fat_entry& entry = location.entry;
  if (fat_is_exact_name(location.last_name, entry.long_name, entry.short_name, entry.case_flags)) return 0;
  char shown[fat_long_name_units * 3 + 1];
  fat_shown_name(entry.long_name, entry.short_name, entry.case_flags, shown);
  char what[sizeof shown + 40];
  _snprintf(what, sizeof what, "%s on the diskette", shown);
  return refuse_name(location, path, "it comes to the same name as ", what);
}

void fill_record(find_t* record, const fat_entry& entry) {
  // Keeps the six attribute bits DOS defines, read-only (0x01) up to archive (0x20), and drops the
  // two above them.
  record->attrib = static_cast<unsigned char>(entry.attributes & 0x3F);
  record->wr_time = entry.time;
  record->wr_date = entry.date;
  record->size = is_directory(entry) || (entry.attributes & _A_VOLID) != 0 ? 0 : static_cast<long>(entry.size);
  // The short name goes out even where a long one exists; it is also the name the pattern was
  // matched against.
  std::strcpy(record->name, entry.short_name);
}


}  // namespace

fat_medium_facts fat_medium_of(const fat_volume* volume) {
  const fat_geometry& g = volume->geometry;
  // Widened before multiplying. Two FATs of 9 sectors and a root of 14 give 2 * 9 + 14 = 32
  // sectors, or 16384 bytes at 512 bytes each; the boot sector is not counted.
  long long system_sectors = static_cast<long long>(g.fat_count) * g.sectors_per_fat + g.root_sector_count;
  return {volume->fd,
          volume->writable,
          volume->is_device,
          volume->open_files,
          static_cast<unsigned>(g.root_entry_count),
          volume->serial,
          system_sectors * g.bytes_per_sector,
          g.bytes_per_cluster,
          volume->verify};
}

// Gives 0 with the record filled, or a DOS code. Nothing stays open between calls: the directory
// is located afresh each time, and the record's reserved slot alone says where to go on.
unsigned fat_list_next(fat_volume* volume, const split_path& directory_path, find_t* record) {
  fat_place call;
  fat_directory directory;
  if (begin(volume, directory_path, &call) != 0) return last_dos_code();
  if (!call.location.exists) {
    dos_fail(doserr_path_not_found, ENOENT);
    return last_dos_code();
  }
  if (fat_enter_location(call.location, &directory) != 0) return last_dos_code();
  // A negative slot marks a listing not yet begun, so it starts at slot 0.
  std::uint32_t slot = record->reserved_slot < 0 ? 0 : static_cast<std::uint32_t>(record->reserved_slot);
  fat_entry entry;
  for (;;) {
    int found = fat_next_entry(&directory, &slot, &entry);
    // Saved before the entry is judged, so the next call goes on from here whether this one was
    // returned, passed over or unreadable.
    record->reserved_slot = static_cast<long>(slot);
    if (found < 0) {
      fat_fail_medium(false);
      return last_dos_code();
    }
    if (found == 0) return end_of_listing(record);
    if (!listing_admits(record->reserved_mask, entry.attributes, true)) continue;
    // A name no path can reach back (empty, or holding a separator) would
    // lead a walk to some other directory, even the one it is listing.
    if (entry.short_name[0] == '\0' || std::strpbrk(entry.short_name, "\\/") != nullptr) continue;
    if (!name_matches(record->reserved_pattern, entry.short_name)) continue;
    fill_record(record, entry);
    return 0;
  }
}

// Null only when the lookup itself failed, and then the place is already given back. A name that
// is not there still yields a place, with exists false, for fat_open to create in. The caller ends
// each place it gets with fat_forget.
fat_place* fat_find(fat_volume* volume, const split_path& path, fat_place_facts* facts) {
  fat_place* place = take_place(volume);
  // The spare place may still carry a full root from an earlier call.
  place->root_full = false;
  if (begin(volume, path, place) != 0) {
    fat_forget(place);
    return nullptr;
  }
  const fat_location& location = place->location;
  const fat_entry& entry = location.entry;
  // The root has no entry of its own and a missing name has none yet, so the facts below read the
  // entry's attributes only under this guard.
  bool entry_there = location.exists && !location.is_root;
  facts->exists = location.exists;
  facts->at_root = location.is_root;
  facts->directory = location.is_root || (entry_there && is_directory(entry));
  facts->label = entry_there && (entry.attributes & fat_attribute_label) != 0;
  facts->read_only = entry_there && is_read_only(entry);
  // A damaged volume is reported as write-protected even where the medium itself can be written.
  facts->write_protected = !volume->writable || volume->damaged;
  return place;
}

void fat_forget(fat_place* place) {
  fat_volume* volume = place->volume;
  // The volume's own place is only marked free for the next call; any other came from new.
  if (place == volume->spare_place.get()) {
    volume->spare_place_taken = false;
  } else {
    delete place;
  }
}

int fat_refuse_device_name(const fat_place* place, const char* path) {
  return check_device_name(path, place->location);
}

int fat_refuse_other_name(const fat_place* place, const char* path) { return check_same_name(path, place->location); }

bool fat_root_was_full(const fat_place* place) { return place->root_full; }

fat_file* fat_open(fat_place* place, int open_flags, int permission) {
  int result = 0;
  // Due repairs come before an entry is made or a file is opened for writing. Reading a missing
  // name counts too, as it creates the file; reading an existing one does not.
  if (!place->location.exists || (open_flags & access_mask) != O_RDONLY) fat_repair_if_due(place->volume);
  if (!place->location.exists) {
    result = create_entry(place, permission);
  } else if ((open_flags & O_TRUNC) != 0) {
    result = truncate_entry(place);
  }
  if (result != 0) return nullptr;
  fat_file* file = new fat_file;
  fat_file_open(place->location, (open_flags & access_mask) != O_RDONLY, (open_flags & O_APPEND) != 0, file);
  // Paired with the decrement in fat_close; a detached volume waits for this count to reach 0.
  place->volume->open_files += 1;
  return file;
}

int fat_read(fat_file* file, void* buffer, unsigned count) {
  int n = fat_file_read(file, buffer, count);
  if (n < 0) return dos_fail(doserr_read_fault, EBADF);
  return n;
}

int fat_write(fat_file* file, const void* buffer, unsigned count) {
  int n = fat_file_write(file, buffer, count);
  if (n >= 0) return n;
  // errno from the write parts a full disk from a failing medium; a count of 0 or more goes back
  // as it is, even when short.
  if (errno == ENOSPC) return dos_fail(doserr_disk_full, ENOSPC);
  return dos_fail(doserr_write_fault, EBADF);
}

// The flag is the volume's, so all files open on it get the same answer.
bool fat_write_failed(const fat_file* file) { return file->volume->write_failed; }

int fat_close(fat_file* file) {
  // Fetched first, as the file is deleted before the volume is used again.
  fat_volume* volume = file->volume;
  int result = fat_file_close(file);
  delete file;
  volume->open_files -= 1;
  // The last file closed on a detached volume unmounts it, so the volume is not touched after this
  // line.
  if (volume->detached && volume->open_files == 0 && fat_unmount(volume) != 0) result = -1;
  return result == 0 ? 0 : dos_fail(doserr_write_fault, EBADF);
}

// Gives 1 when described, 0 when nothing is there, -1 when the lookup failed. The place lives on
// the stack, so it needs no fat_forget.
int fat_describe(fat_volume* volume, const split_path& path, fat_entry_facts* facts) {
  fat_place place;
  if (begin(volume, path, &place) != 0) return -1;
  if (!place.location.exists) return 0;
  const fat_entry& entry = place.location.entry;
  bool root = place.location.is_root;
  facts->directory = root || is_directory(entry);
  // The root has no entry to take a stamp from. 0x21 is year 0, month 1, day 1 in a FAT date, so
  // it shows as 1 January 1980, midnight.
  dos_stamp stamp{root ? 0x21u : entry.date, root ? 0u : entry.time};
  facts->mtime = dos_stamp_to_seconds(stamp);
  facts->size = facts->directory ? 0 : static_cast<long>(entry.size);
  facts->writable = place.volume->writable && !place.volume->damaged && (root || !is_read_only(entry));
  return 1;
}

int fat_set_time(fat_place* place, long long modtime) {
  fat_repair_if_due(place->volume);
  fat_entry& entry = place->location.entry;
  dos_stamp stamp = dos_stamp_from_seconds(modtime);
  entry.date = stamp.date;
  entry.time = stamp.time;
  if (fat_store_entry(&place->location.parent, entry) != 0) return fat_fail_medium(true);
  return 0;
}

int fat_set_attributes(fat_place* place, int permission) {
  fat_entry& entry = place->location.entry;
  unsigned read_only = fat_attribute_read_only;
  unsigned attributes = (permission & S_IWRITE) != 0 ? entry.attributes & ~read_only : entry.attributes | read_only;
  std::uint8_t changed = static_cast<std::uint8_t>(attributes);
  // Left before the repair, so asking for what is already set writes nothing.
  if (changed == entry.attributes) return 0;
  fat_repair_if_due(place->volume);
  entry.attributes = changed;
  if (fat_store_entry(&place->location.parent, entry) != 0) return fat_fail_medium(true);
  return 0;
}

int fat_remove(fat_place* place) {
  fat_repair_if_due(place->volume);
  const fat_entry& entry = place->location.entry;
  // The entry goes first: if that fails, the file keeps its clusters and stays whole.
  if (fat_delete_entry(&place->location.parent, entry) != 0) return fat_fail_medium(true);
  fat_free_chain_later(place->volume, entry.first_cluster, false);
  return 0;
}

int fat_rmdir(fat_place* place) {
  fat_repair_if_due(place->volume);
  const fat_entry& entry = place->location.entry;
  fat_directory directory;
  // A directory reached through a loop or a cross-link is never taken apart.
  if (fat_enter_location(place->location, &directory) != 0) return dos_fail(doserr_access_denied, EACCES);
  // Also refuses a directory that cannot be read, as fat_directory_is_empty gives false for it.
  if (!fat_directory_is_empty(&directory)) return dos_fail(doserr_access_denied, EACCES);
  if (fat_delete_entry(&place->location.parent, entry) != 0) return fat_fail_medium(true);
  fat_free_chain_later(place->volume, entry.first_cluster, true);
  // The volume's record of directories goes by first cluster, so it must forget this one before
  // the cluster can serve something else; the name index goes with it.
  place->volume->directories.erase(entry.first_cluster);
  fat_drop_name_index(&directory);
  return 0;
}

}  // namespace flopgen
