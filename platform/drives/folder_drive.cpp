// The drive operations of a folder on the host, reached through the host
// tree. Host files outside drives are only ever read; a symbolic link is
// only ever the link itself, and a file with more than one name keeps its
// attributes and its bytes under its other names.
//
// Listings come in name order. Each step looks for the next name after the
// last one returned in the directory as it is then, so removing returned
// entries or nesting listings is safe. A listing holds its directory open
// across its steps and takes the names from the folder index, which this
// program's own creates and removals keep true and any other change to the
// directory's marks sends back to the directory; a new listing always reads
// afresh (marks can be coarser than changes).
//
// A file read while a listing of its folder is under way is opened in the
// folder the listing holds, the one its steps read; only the name is looked
// up, as it is then. The date of a file just read and closed is the one its
// descriptor showed, the file whose bytes were read, unless this program
// changed that file meanwhile or did anything else on a folder since.
//
// A host name can hold what no DOS name can. A backslash would turn it into
// a path for whoever joins it to its directory, so each one is shown as '?',
// a wildcard that every host service refuses: such a file is listed but can
// never be reached, and the platform says why once per file.
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_fcntl.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_time.h"
#include "platform/dos/listing_end.h"
#include "platform/dos/name_pattern.h"
#include "platform/dos/notices.h"
#include "platform/drives/drive_ops.h"
#include "platform/drives/folder_index.h"
#include "platform/drives/drive_settings.h"
#include "platform/drives/host_tree.h"
#include "platform/drives/place_pool.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// ---- files ---------------------------------------------------------------

constexpr int access_mask = 0x0003;

struct folder_file : drive_file {
  int host_fd;
  bool reading_only;
  bool on_drive;
  bool in_listing;        // opened in the folder of a listing under way
  bool identity_known;    // opened shows the file behind the descriptor
  bool changed_by_us;     // written, stamped or made read-only since the open
  host_file_info opened;  // as the descriptor showed it at the open
  std::string path;       // the DOS path it was opened by, when reading only
};

int host_fd_of(drive_file* file) { return static_cast<folder_file*>(file)->host_fd; }

struct folder_place : drive_place {
  host_place place;
  host_file_info info;  // when it exists
  const char* path;     // the DOS path located, for this service call
};

// ---- dates of files just read --------------------------------------------

// Folder files open now, so a change this program makes to one file is seen
// by every descriptor of it.
std::vector<folder_file*> open_files;

bool same_file(const host_file_info& a, const host_file_info& b) {
  return a.device == b.device && a.inode == b.inode;
}

// A change of ours to the file known as changed (unknown: any file).
void note_own_change(const host_file_info* changed) {
  for (folder_file* file : open_files) {
    if (changed == nullptr || !file->identity_known || same_file(file->opened, *changed)) file->changed_by_us = true;
  }
}

// The file last read and closed, as its descriptor showed it: the answer to
// describing its path when no other folder call came in between. Read from
// a listed folder it is the listing's; opened by its path alone, the path
// is asked whether it still names anything, as before.
struct closed_read {
  bool valid;
  std::string path;
  bool on_drive;
  bool in_listing;
  unsigned generation;
  host_file_info info;
};

closed_read last_read;

void forget_last_read() { last_read.valid = false; }

void remember_read(const folder_file& file) {
  if (!file.reading_only || !file.identity_known || file.changed_by_us) return;
  last_read.valid = true;
  last_read.path = file.path;
  last_read.on_drive = file.on_drive;
  last_read.in_listing = file.in_listing;
  last_read.generation = folder_index_generation();
  last_read.info = file.opened;
}

// The remembered file for path, taken once; false when there is none.
bool take_last_read(const char* path, closed_read* read) {
  bool usable = last_read.valid && last_read.generation == folder_index_generation() && last_read.path == path;
  last_read.valid = false;
  if (usable) *read = last_read;
  return usable;
}

const host_place& host_place_of(const drive_place* place) { return static_cast<const folder_place*>(place)->place; }
const host_file_info& info_of(const drive_place* place) { return static_cast<const folder_place*>(place)->info; }

// Until the run's state holds it: the folder drives' place.
place_pool<folder_place> places;

void give_back(folder_place* place) { give_back_place(&places, place); }

drive_place* locate(const drive_target&, const char* path) {
  forget_last_read();
  folder_place* found = take_place(&places, folder_place{});
  found->path = path;
  if (find_place(path, &found->place) != 0) {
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

int host_flags_for(int open_flags, bool on_drive) {
  int access = open_flags & access_mask;
  int flags = host_open_nonblock | (on_drive ? host_open_nofollow : 0);
  flags |= access == O_WRONLY ? host_open_write : access == O_RDWR ? host_open_read | host_open_write : host_open_read;
  if (open_flags & O_CREAT) flags |= host_open_create;
  if (open_flags & O_TRUNC) flags |= host_open_truncate;
  if (open_flags & O_APPEND) flags |= host_open_append;
  return flags;
}

// A new file is ordinary and writable unless the permission lacks S_IWRITE.
int host_permission_for(int permission) { return (permission & S_IWRITE) != 0 ? 0666 : 0444; }

bool changes_contents(int open_flags) {
  return (open_flags & access_mask) != O_RDONLY || (open_flags & (O_TRUNC | O_APPEND)) != 0;
}

// Truncating waits until the descriptor shows what was opened: a file with
// other links must keep its bytes. Reading lets them be carried over.
int probe_flags_for(int open_flags, bool on_drive) {
  int flags = host_flags_for(open_flags, on_drive) & ~host_open_truncate;
  if ((open_flags & O_TRUNC) != 0) return flags | host_open_write;
  return changes_contents(open_flags) ? flags | host_open_read : flags;
}

// Copies from's bytes into the new file to; 0 or the host errno.
int carry_over(int from, int to) {
  char block[8192];
  for (long long offset = 0;;) {
    long count = host->read_at(from, block, sizeof block, offset);
    if (count < 0) return errno;
    if (count == 0) return 0;
    for (long stored = 0; stored < count;) {
      long n = host->write_at(to, block + stored, static_cast<std::size_t>(count - stored), offset + stored);
      if (n < 0) return errno;
      if (n == 0) return ENOSPC;
      stored += n;
    }
    offset += count;
  }
}

// The name gets a new file of its own, holding the old bytes unless it is
// truncated; the other links keep the old file as it was.
int replace_link(const host_place& place, int open_flags, int old_fd, const host_file_info& old) {
  int fd = -1;
  if (host->unlink_at(place.dir_fd, place.name, false) == 0) {
    int flags = probe_flags_for(open_flags, true) | host_open_create | host_open_exclusive;
    fd = host->open_at(place.dir_fd, place.name, flags, old.permission & 0777);
  }
  int why = fd < 0 ? errno : 0;
  if (fd >= 0 && (open_flags & O_TRUNC) == 0) why = carry_over(old_fd, fd);
  if (fd >= 0 && why != 0) {
    // Better no file at the name than part of one.
    host->close(fd);
    host->unlink_at(place.dir_fd, place.name, false);
    fd = -1;
  }
  host->close(old_fd);
  if (fd < 0) return dos_fail_host(why, false);
  return fd;
}

// Opened without waiting, then checked on the descriptor itself, so a name
// swapped meanwhile cannot slip by: a FIFO or device is no DOS file, and a
// file with more than one link is never changed in place. opened is what
// the descriptor showed; *known false when the name got a new file.
int open_regular(const host_place& place, int open_flags, int permission, host_file_info* opened, bool* known) {
  *known = false;
  int fd = host->open_at(place.dir_fd, place.name, probe_flags_for(open_flags, place.on_drive),
                         host_permission_for(permission));
  if (fd < 0) return dos_fail_host(errno == ELOOP ? EACCES : errno, false);
  host_file_info& info = *opened;
  if (host->info_at(fd, "", false, &info) != 0 || info.kind != host_kind_file) {
    host->close(fd);
    return dos_fail(doserr_access_denied, EACCES);
  }
  if (changes_contents(open_flags) && info.link_count > 1) return replace_link(place, open_flags, fd, info);
  if ((open_flags & O_TRUNC) != 0 && info.size > 0) {
    note_own_change(&info);
    if (host->resize(fd, 0) != 0) {
      int why = errno;
      host->close(fd);
      return dos_fail_host(why, false);
    }
  }
  *known = true;
  return fd;
}

// The descriptor of a regular file opened for reading, checked as
// open_regular checks it, or -1 (nothing recorded).
int checked_read_open(int dir_fd, const char* name, bool on_drive, host_file_info* opened) {
  int fd = host->open_at(dir_fd, name, host_open_read | host_open_nonblock | (on_drive ? host_open_nofollow : 0), 0);
  if (fd < 0) return -1;
  if (host->info_at(fd, "", false, opened) != 0 || opened->kind != host_kind_file) {
    host->close(fd);
    return -1;
  }
  return fd;
}

// A host file read where its path names it exactly: one open, no walk.
// -1 (nothing recorded) sends the caller the long way.
int open_exact_host_file(const char* path, host_file_info* opened) {
  char joined[max_path_length + 2];
  if (!exact_host_path(path, joined, sizeof joined)) return -1;
  return checked_read_open(host_cwd, joined, false, opened);
}

int open_in_listed_folder(const char* path, host_file_info* opened, bool* on_drive);

int write_all(int fd, const char* bytes, unsigned count, unsigned* stored) {
  *stored = 0;
  while (*stored < count) {
    long n = host->write(fd, bytes + *stored, count - *stored);
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    *stored += static_cast<unsigned>(n);
  }
  return 0;
}

drive_file* new_file(int fd, int open_flags, bool on_drive, bool in_listing, const host_file_info& opened, bool known,
                     const char* path) {
  bool reading_only = !opens_for_writing(open_flags);
  auto* file = new folder_file{{&folder_drive_ops}, fd, reading_only, on_drive, in_listing, known, false, opened,
                               reading_only ? path : ""};
  open_files.push_back(file);
  return file;
}

drive_file* open_directly(const drive_target&, const char* path, int open_flags) {
  forget_last_read();
  if (opens_for_writing(open_flags)) return nullptr;
  host_file_info opened;
  bool on_drive = false;
  int fd = open_in_listed_folder(path, &opened, &on_drive);
  bool in_listing = fd >= 0;
  if (fd < 0) fd = open_exact_host_file(path, &opened);
  return fd >= 0 ? new_file(fd, open_flags, on_drive, in_listing, opened, true, path) : nullptr;
}

int refuse_no_name(const drive_place*, const char*) { return 0; }

drive_file* open_file(drive_place* place, int open_flags, int permission) {
  const host_place& found = host_place_of(place);
  // Only a create may add a name; the folder's names are kept true for it.
  bool may_add = (open_flags & O_CREAT) != 0;
  folder_change change{};
  if (may_add) change = folder_change_begin(found.dir_fd);
  host_file_info opened{};
  bool known = false;
  int fd = open_regular(found, open_flags, permission, &opened, &known);
  if (may_add) folder_change_done(change, found.name, fd >= 0 ? folder_name_added : folder_change_failed);
  if (fd < 0) return nullptr;
  return new_file(fd, open_flags, found.on_drive, false, opened, known, static_cast<folder_place*>(place)->path);
}

int read_file(drive_file* file, void* buffer, unsigned count) {
  long n = host->read(host_fd_of(file), buffer, count);
  if (n < 0) return dos_fail(errno == EBADF ? doserr_invalid_handle : doserr_read_fault, EBADF);
  return static_cast<int>(n);
}

int write_file(drive_file* file, const void* buffer, unsigned count) {
  forget_last_read();
  const folder_file* written = static_cast<folder_file*>(file);
  note_own_change(written->identity_known ? &written->opened : nullptr);
  unsigned stored = 0;
  int why = write_all(host_fd_of(file), static_cast<const char*>(buffer), count, &stored);
  // A short count says why, as a failed write does: no room, or the medium.
  if (why != 0) errno = why == EDQUOT ? ENOSPC : why;
  if (why == 0 || stored > 0) return static_cast<int>(stored);
  if (why == ENOSPC || why == EDQUOT || why == EFBIG) return dos_fail(doserr_disk_full, ENOSPC);
  return dos_fail(why == EBADF ? doserr_invalid_handle : doserr_write_fault, EBADF);
}

int close_file(drive_file* file) {
  auto* closing = static_cast<folder_file*>(file);
  int fd = closing->host_fd;
  open_files.erase(std::find(open_files.begin(), open_files.end(), closing));
  remember_read(*closing);
  delete closing;
  if (host->close(fd) != 0) return dos_fail(doserr_write_fault, EBADF);
  return 0;
}

// ---- entries -------------------------------------------------------------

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

int describe(const drive_target&, const char* path, drive_entry_facts* facts) {
  host_place place;
  host_file_info info;
  bool on_drive = false;
  closed_read read;
  bool just_read = take_last_read(path, &read);
  int exact = just_read && read.in_listing ? described : describe_exact(path, &info);
  if (exact < 0) return -1;
  if (exact == walk_needed) {
    if (find_place(path, &place) != 0) return -1;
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
  note_own_change(&info);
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
  note_own_change(&info);
  if (host->chmod_at(place.dir_fd, place.name, changed) != 0) return dos_fail_host(errno, false);
  return 0;
}

int unlink_noted(const host_place& place, bool directory) {
  folder_change change = folder_change_begin(place.dir_fd);
  int result = host->unlink_at(place.dir_fd, place.name, directory);
  folder_change_done(change, place.name, result == 0 ? folder_name_removed : folder_change_failed);
  if (result != 0) return dos_fail_host(errno, false);
  return 0;
}

// Only the name goes: a file with more names keeps its bytes under them.
int remove_entry(drive_place* found) { return unlink_noted(host_place_of(found), false); }

int remove_dir(drive_place* found) { return unlink_noted(host_place_of(found), true); }

// ---- listings ------------------------------------------------------------

// A listing gives ".", then "..", then the names.
constexpr int phase_dot = listing_phase_start;
constexpr int phase_names = phase_dot + 2;

// The folders of listings under way, held open across their steps.
struct held_listing {
  bool open;
  unsigned generation;  // of the folder index when it was opened
  bool read_afresh;     // a new listing reads its folder again
  std::string directory;
  int fd;
  bool at_root;
  bool on_drive;
};

constexpr int held_listings = 4;
held_listing held[held_listings];
int next_held = 0;

constexpr char backslash_shown_as = '?';

// The listed directory as a host path, for telling the operator.
std::string host_form_of(const char* dos_directory) {
  split_path path;
  if (split_dos_path(dos_directory, &path) != 0) return dos_directory;
  std::string form;
  if (path.drive != host_drive) {
    // Only a directory drive lists here, and it always has its setting.
    const char* folder = drive_setting(path.drive);
    form = folder != nullptr ? folder : "";
    while (form.size() > 1 && form.back() == '/') form.pop_back();
  } else if (path.from_root) {
    form = "/";
  }
  for (int i = 0; i < path.name_count; ++i) {
    if (!form.empty() && form.back() != '/') form += '/';
    form += split_path_name(&path, i);
  }
  return form.empty() ? "." : form;
}

void explain_unreachable(const char* dos_directory, const char* name, const char* what) {
  std::string directory = host_form_of(dos_directory);
  std::string file = directory + (directory.back() == '/' ? "" : "/") + name;
  // Once per file and run, however often its folder is listed.
  platform_notice_once(("unreachable: " + file).c_str(), "host file '%s' has %s in its name, which no DOS path can hold",
                       file.c_str(), what);
}

// The name as the listing gives it: one that no host service can take
// for a path, explained where it differs from what DOS could hold.
void show_name(const char* dos_directory, const char* host_name, char* shown) {
  bool backslash = false;
  bool wildcard = false;
  std::size_t i = 0;
  for (; host_name[i] != '\0'; ++i) {
    backslash = backslash || host_name[i] == '\\';
    wildcard = wildcard || host_name[i] == '?' || host_name[i] == '*';
    shown[i] = host_name[i] == '\\' ? backslash_shown_as : host_name[i];
  }
  shown[i] = '\0';
  if (backslash) explain_unreachable(dos_directory, host_name, "a backslash");
  else if (wildcard) explain_unreachable(dos_directory, host_name, "a wildcard");
}

// The first name after `after` that the pattern admits, or null.
const std::string* next_name(const std::set<std::string>& names, const find_t* record) {
  auto at = names.upper_bound(std::string(record->reserved_last));
  for (; at != names.end(); ++at) {
    if (at->size() <= static_cast<std::size_t>(max_name_length) && name_matches(record->reserved_pattern, at->c_str())) {
      return &*at;
    }
  }
  return nullptr;
}

unsigned char attributes_of(const host_file_info& info) {
  if (info.kind == host_kind_directory) return _A_SUBDIR;
  return static_cast<unsigned char>(_A_ARCH | (info.owner_writable ? 0 : _A_RDONLY));
}

void fill_entry(find_t* record, const char* name, const host_file_info& info) {
  record->attrib = attributes_of(info);
  dos_stamp stamp = dos_stamp_from_seconds(info.mtime);
  record->wr_date = stamp.date;
  record->wr_time = stamp.time;
  record->size = info.kind == host_kind_directory ? 0 : static_cast<long>(info.size);
  std::strcpy(record->name, name);
}

// Describes an entry as the listing shows it: links inside drives as links.
int describe(int dir_fd, const char* name, bool on_drive, host_file_info* info) {
  if (host->info_at(dir_fd, name, !on_drive, info) == 0) return 0;
  if (!on_drive && errno == ENOENT) return host->info_at(dir_fd, name, false, info);
  return -1;
}

unsigned failed_listing(int host_errno) {
  dos_fail_host(host_errno, true);
  return last_dos_code();
}

// The dot entries come first, in subdirectories only.
bool next_dot_entry(find_t* record, int dir_fd, bool at_root) {
  while (record->reserved_phase < phase_names) {
    const char* dot = record->reserved_phase == phase_dot ? "." : "..";
    ++record->reserved_phase;
    host_file_info info;
    if (at_root || !listing_admits(record->reserved_mask, _A_SUBDIR, false)) continue;
    if (!name_matches(record->reserved_pattern, dot)) continue;
    if (host->info_at(dir_fd, ".", true, &info) != 0) continue;
    fill_entry(record, dot, info);
    return true;
  }
  return false;
}

void let_go(held_listing* listing);

unsigned next_entry(find_t* record, held_listing* listing) {
  int dir_fd = listing->fd;
  bool on_drive = listing->on_drive;
  if (next_dot_entry(record, dir_fd, listing->at_root)) return 0;
  const std::set<std::string>* names = folder_names_of(dir_fd, listing->read_afresh);
  if (names == nullptr) return failed_listing(errno);
  listing->read_afresh = false;
  for (;;) {
    const std::string* found = next_name(*names, record);
    if (found == nullptr) {
      // Done: its folder is no longer the listing's to answer for.
      let_go(listing);
      return end_of_listing(record);
    }
    std::strcpy(record->reserved_last, found->c_str());
    host_file_info info;
    if (describe(dir_fd, found->c_str(), on_drive, &info) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      return failed_listing(errno);
    }
    if (!listing_admits(record->reserved_mask, attributes_of(info), false)) continue;
    char shown[max_name_length + 1];
    show_name(record->reserved_directory, found->c_str(), shown);
    fill_entry(record, shown, info);
    return 0;
  }
}

void let_go(held_listing* listing) {
  if (listing->open) host->close(listing->fd);
  listing->open = false;
}

// The held folder of a listing under way; a new listing, or one after a
// child command, opens its folder again. Null with the DOS error set.
held_listing* listed_folder(const find_t* record) {
  held_listing* found = nullptr;
  for (held_listing& listing : held) {
    if (listing.open && listing.directory == record->reserved_directory) found = &listing;
  }
  bool reopen = found == nullptr || record->reserved_phase == phase_dot ||
                found->generation != folder_index_generation();
  if (!reopen) return found;
  if (found == nullptr) {
    found = &held[next_held];
    next_held = (next_held + 1) % held_listings;
  }
  let_go(found);
  bool at_root = false;
  bool on_drive = false;
  int fd = open_listed_directory(record->reserved_directory, &at_root, &on_drive);
  if (fd < 0) return nullptr;
  *found = {true, folder_index_generation(), true, record->reserved_directory, fd, at_root, on_drive};
  return found;
}

unsigned list_next(const drive_target&, find_t* record) {
  forget_last_read();
  held_listing* listing = listed_folder(record);
  if (listing == nullptr) return last_dos_code();
  return next_entry(record, listing);
}

// The listing under way whose folder path names, with the name in it, or
// null: path is the listed directory as written with one plain name after.
const held_listing* listing_holding(const char* path, const char** name) {
  for (const held_listing& listing : held) {
    if (!listing.open || listing.generation != folder_index_generation()) continue;
    std::size_t length = listing.directory.size();
    if (std::strncmp(path, listing.directory.c_str(), length) != 0) continue;
    const char* rest = path + length;
    // A drive letter or another directory is no name in this folder.
    if (rest[0] == '\0' || std::strpbrk(rest, "\\/:") != nullptr) continue;
    if (std::strcmp(rest, ".") == 0 || std::strcmp(rest, "..") == 0) continue;
    *name = rest;
    return &listing;
  }
  return nullptr;
}

// A file named in the folder of a listing under way, opened there for
// reading by its exact name; -1 (nothing recorded) when it is not there as
// written or is no file, so the caller takes the long way, which looks for
// it ignoring case and says why it fails.
int open_in_listed_folder(const char* path, host_file_info* opened, bool* on_drive) {
  const char* name = nullptr;
  const held_listing* listing = listing_holding(path, &name);
  if (listing == nullptr || holds_wildcard(path)) return -1;
  // Only a path the long way would take at all.
  split_path parts;
  if (split_dos_path(path, &parts) != 0) return -1;
  *on_drive = listing->on_drive;
  return checked_read_open(listing->fd, name, listing->on_drive, opened);
}

}  // namespace

void folder_drive_let_go() {
  for (held_listing& listing : held) let_go(&listing);
  next_held = 0;
  forget_last_read();
}

const drive_ops folder_drive_ops = {
    .locate = locate,
    .release = release,
    .open_directly = open_directly,
    .refuse_new_name = refuse_no_name,
    .refuse_other_name = refuse_no_name,
    .open = open_file,
    .read = read_file,
    .write = write_file,
    .close = close_file,
    .describe = describe,
    .set_time = set_time,
    .set_attributes = set_attributes,
    .remove_file = remove_entry,
    .remove_directory = remove_dir,
    .list_next = list_next,
};

}  // namespace flopgen
