// The listings of a folder drive. They come in name order. Each step
// looks for the next name after the last one returned in the directory as
// it is then, so removing returned entries or nesting listings is safe. A
// listing holds its directory open across its steps and takes the names
// from the folder index, which this program's own creates and removals
// keep true and any other change to the directory's marks sends back to
// the directory; a new listing always reads afresh (marks can be coarser
// than changes).
//
// A host name can hold what no DOS name can. A backslash would turn it into
// a path for whoever joins it to its directory, so each one is shown as '?',
// a wildcard that every host service refuses: such a file is listed but can
// never be reached, and the platform says why once per file.
#include "platform/drives/folder_listings.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_time.h"
#include "platform/dos/listing_end.h"
#include "platform/dos/name_pattern.h"
#include "platform/console/notices.h"
#include "platform/drives/drive_set.h"
#include "platform/drives/drive_settings.h"
#include "platform/drives/folder_index.h"
#include "platform/drives/host_tree.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// A listing gives ".", then "..", then the names.
constexpr int phase_dot = listing_phase_start;
constexpr int phase_names = phase_dot + 2;

constexpr char backslash_shown_as = '?';

// The listed directory as a host path, for telling the operator.
std::string listed_folder_on_host(const drive_set& drives, const char* dos_directory) {
  split_path path;
  if (split_dos_path(dos_directory, &path) != 0) return dos_directory;
  std::string form;
  if (path.drive != host_drive) {
    // Only a directory drive lists here, and it always has its setting.
    const char* folder = drive_setting(drives, path.drive);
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

void explain_unreachable(drive_set& drives, const char* dos_directory, const char* name, const char* what) {
  std::string directory = listed_folder_on_host(drives, dos_directory);
  std::string file = directory + (directory.back() == '/' ? "" : "/") + name;
  // Once per file and run, however often its folder is listed.
  platform_notice_once(*drives.notices, ("unreachable: " + file).c_str(),
                       "host file '%s' has %s in its name, which no DOS path can hold", file.c_str(), what);
}

// The name as the listing gives it: one that no host service can take
// for a path, explained where it differs from what DOS could hold.
void show_name(drive_set& drives, const char* dos_directory, const char* host_name, char* shown) {
  bool backslash = false;
  bool wildcard = false;
  std::size_t i = 0;
  for (; host_name[i] != '\0'; ++i) {
    backslash = backslash || host_name[i] == '\\';
    wildcard = wildcard || host_name[i] == '?' || host_name[i] == '*';
    shown[i] = host_name[i] == '\\' ? backslash_shown_as : host_name[i];
  }
  shown[i] = '\0';
  if (backslash) explain_unreachable(drives, dos_directory, host_name, "a backslash");
  else if (wildcard) explain_unreachable(drives, dos_directory, host_name, "a wildcard");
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

unsigned next_entry(drive_set& drives, find_t* record, held_listing* listing) {
  int dir_fd = listing->fd;
  bool on_drive = listing->on_drive;
  if (next_dot_entry(record, dir_fd, listing->at_root)) return 0;
  const std::set<std::string>* names = folder_names_of(drives, dir_fd, listing->read_afresh);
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
    show_name(drives, record->reserved_directory, found->c_str(), shown);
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
held_listing* listed_folder(drive_set& drives, const find_t* record) {
  folder_listing_set& listings = drives.listings;
  held_listing* found = nullptr;
  for (held_listing& listing : listings.held) {
    if (listing.open && listing.directory == record->reserved_directory) found = &listing;
  }
  bool reopen =
      found == nullptr || record->reserved_phase == phase_dot || found->generation != folder_index_generation(drives);
  if (!reopen) return found;
  if (found == nullptr) {
    found = &listings.held[listings.next_held];
    listings.next_held = (listings.next_held + 1) % held_listings;
  }
  let_go(found);
  bool at_root = false;
  bool on_drive = false;
  int fd = open_listed_directory(drives, record->reserved_directory, &at_root, &on_drive);
  if (fd < 0) return nullptr;
  *found = {true, folder_index_generation(drives), true, record->reserved_directory, fd, at_root, on_drive};
  return found;
}

}  // namespace

unsigned folder_listing_next(drive_set& drives, find_t* record) {
  held_listing* listing = listed_folder(drives, record);
  if (listing == nullptr) return last_dos_code();
  return next_entry(drives, record, listing);
}

int folder_listing_holding(drive_set& drives, const char* path, const char** name, bool* on_drive) {
  for (const held_listing& listing : drives.listings.held) {
    if (!listing.open || listing.generation != folder_index_generation(drives)) continue;
    std::size_t length = listing.directory.size();
    if (std::strncmp(path, listing.directory.c_str(), length) != 0) continue;
    const char* rest = path + length;
    // A drive letter or another directory is no name in this folder.
    if (rest[0] == '\0' || std::strpbrk(rest, "\\/:") != nullptr) continue;
    if (std::strcmp(rest, ".") == 0 || std::strcmp(rest, "..") == 0) continue;
    *name = rest;
    *on_drive = listing.on_drive;
    return listing.fd;
  }
  return -1;
}

void folder_listings_let_go(drive_set& drives) {
  for (held_listing& listing : drives.listings.held) let_go(&listing);
  drives.listings.next_held = 0;
}

}  // namespace flopgen
