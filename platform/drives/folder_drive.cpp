// The drive operations of a folder on the host, reached through the host
// tree: where a path lands and what is done to the entry there, with the
// open files (folder_files.h) and the listings (folder_listings.h) of
// their own. Host files outside drives are only ever read; a symbolic link
// is only ever the link itself, and a file with more than one name keeps
// its attributes and its bytes under its other names.
#include "platform/drives/folder_drive.h"

#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_fcntl.h"
#include "platform/drives/drive_set.h"
#include "platform/drives/folder_files.h"
#include "platform/drives/folder_index.h"
#include "platform/drives/folder_listings.h"
#include "platform/drives/layout_guard.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

const host_place& host_place_of(const drive_place* place) { return static_cast<const folder_place*>(place)->place; }
const host_file_info& info_of(const drive_place* place) { return static_cast<const folder_place*>(place)->info; }

void give_back(folder_place* place) { give_back_place(&place->drives->folder_places, place); }

drive_place* locate(const drive_target& target, const char* path) {
  drive_set& drives = *target.drives;
  folder_forget_last_read(drives);
  folder_place* found = take_place(&drives.folder_places, folder_place{});
  found->drives = &drives;
  found->path = path;
  if (find_place(drives, path, &found->place) != 0) {
    give_back(found);
    return nullptr;
  }
  const host_place& place = found->place;
  if (place.exists && place_info(&place, &found->info) != 0) {
    close_place(&found->place);
    give_back(found);
    return nullptr;
  }
  int kind = found->info.kind;
  found->ops = &folder_drive_ops;
  found->exists = place.exists;
  found->at_root = place.at_root;
  found->directory = place.exists && kind == host_kind_directory;
  found->plain_file = place.exists && kind == host_kind_file;
  // DOS refuses to change a read-only file; links carry no such bit.
  found->read_only = place.exists && kind != host_kind_symlink && !found->info.owner_writable;
  found->outside_drives = !place.on_drive;
  found->write_protected = false;
  return found;
}

void release(drive_place* place) {
  folder_place* found = static_cast<folder_place*>(place);
  close_place(&found->place);
  give_back(found);
}

int refuse_no_name(const drive_place*, const char*) { return 0; }

drive_file* open_directly(const drive_target& target, const char* path, int open_flags) {
  return folder_open_directly(*target.drives, path, open_flags);
}

drive_file* open_file(drive_place* place, int open_flags, int permission) {
  return folder_open(*place->drives, host_place_of(place), static_cast<folder_place*>(place)->path, open_flags,
                     permission);
}

constexpr int described = 0;
constexpr int walk_needed = 1;

// A host entry described where its path names it exactly, in one call;
// walk_needed when some name is not there as written, -1 when it failed.
int describe_exact(const char* path, host_file_info* info) {
  char joined[max_path_length + 2];
  if (!exact_host_path(path, joined, sizeof joined)) return walk_needed;
  if (host->info_at(host_cwd, joined, true, info) == 0) return described;
  if (errno == ENOENT || errno == ENOTDIR) return walk_needed;
  return dos_fail_host(errno, false);
}

int describe(const drive_target& target, const char* path, drive_entry_facts* facts) {
  host_place place;
  host_file_info info;
  bool on_drive = false;
  folder_closed_read read;
  bool just_read = folder_take_last_read(*target.drives, path, &read);
  int exact = just_read && read.in_listing ? described : describe_exact(path, &info);
  if (exact < 0) return -1;
  if (exact == walk_needed) {
    if (find_place(*target.drives, path, &place) != 0) return -1;
    if (!place.exists) {
      close_place(&place);
      return 0;
    }
    int described_now = place_info(&place, &info);
    close_place(&place);
    if (described_now != 0) return -1;
    on_drive = place.on_drive;
  }
  // Its bytes were the file read, so its date is that file's.
  if (just_read) {
    info = read.info;
    on_drive = read.on_drive;
  }
  bool directory = info.kind == host_kind_directory;
  *facts = {directory, info.owner_writable, on_drive && info.owner_writable, info.mtime,
            directory ? 0 : static_cast<long>(info.size)};
  return 1;
}

int set_time(drive_place* found, long long modtime) {
  const host_place& place = host_place_of(found);
  const host_file_info& info = info_of(found);
  // A file with other names would get the stamp under them too.
  if (info.kind != host_kind_file || info.link_count > 1) return dos_fail(doserr_access_denied, EACCES);
  folder_note_own_change(*found->drives, &info);
  if (host->set_mtime_at(place.dir_fd, place.name, modtime) != 0) return dos_fail_host(errno, false);
  return 0;
}

int set_attributes(drive_place* found, int permission) {
  const host_place& place = host_place_of(found);
  const host_file_info& info = info_of(found);
  // A link has no attributes of its own to change.
  if (info.kind == host_kind_symlink) return 0;
  // The bits are the file's, shared by all its names, some maybe outside.
  if (info.kind == host_kind_file && info.link_count > 1) return dos_fail(doserr_access_denied, EACCES);
  int changed = (permission & S_IWRITE) != 0 ? info.permission | host_owner_write
                                             : info.permission & ~host_owner_write;
  if (changed == info.permission) return 0;
  folder_note_own_change(*found->drives, &info);
  if (host->chmod_at(place.dir_fd, place.name, changed) != 0) return dos_fail_host(errno, false);
  return 0;
}

int unlink_noted(drive_set& drives, const host_place& place, bool directory) {
  folder_change change = folder_change_begin(place.dir_fd);
  int result = host->unlink_at(place.dir_fd, place.name, directory);
  folder_change_done(drives, change, place.name, result == 0 ? folder_name_removed : folder_change_failed);
  if (result != 0) return dos_fail_host(errno, false);
  return 0;
}

// Only the name goes: a file with more names keeps its bytes under them.
int remove_entry(drive_place* found) { return unlink_noted(*found->drives, host_place_of(found), false); }

int remove_dir(drive_place* found) { return unlink_noted(*found->drives, host_place_of(found), true); }

unsigned list_next(const drive_target& target, find_t* record) {
  folder_forget_last_read(*target.drives);
  return folder_listing_next(*target.drives, record);
}

}  // namespace

void folder_drive_let_go(drive_set& drives) {
  folder_listings_let_go(drives);
  folder_forget_last_read(drives);
  layout_guard_forget(drives);
}

const drive_ops folder_drive_ops = {
    .locate = locate,
    .release = release,
    .open_directly = open_directly,
    .refuse_new_name = refuse_no_name,
    .refuse_other_name = refuse_no_name,
    .open = open_file,
    .read = folder_read,
    .write = folder_write,
    .close = folder_close,
    .describe = describe,
    .set_time = set_time,
    .set_attributes = set_attributes,
    .remove_file = remove_entry,
    .remove_directory = remove_dir,
    .list_next = list_next,
};

}  // namespace flopgen
