// Listings in name order. The record keeps the directory, the pattern and
// the last name returned; each step looks for the next name after it in the
// directory as it is then, so removing returned entries or nesting listings
// is safe. Within one listing the sorted names are kept while the
// directory's change marks stay the same, so it is read once, not per entry;
// a new listing always reads afresh (marks can be coarser than changes).
//
// A host name can hold what no DOS name can. A backslash would turn it into
// a path for whoever joins it to its directory, so each one is shown as '?',
// a wildcard that every host service refuses: such a file is listed but can
// never be reached, and the platform says why once per file.
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console_output.h"
#include "platform/dos.h"
#include "platform/dos_errors.h"
#include "platform/dos_path.h"
#include "platform/dos_time.h"
#include "platform/host_calls.h"
#include "platform/drives.h"
#include "platform/fat/fat_services.h"
#include "platform/host_tree.h"
#include "platform/listing_end.h"
#include "platform/name_pattern.h"

namespace flopgen {

namespace {

constexpr int phase_dot = 0;
constexpr int phase_dot_dot = 1;
constexpr int phase_names = 2;
constexpr int phase_done = listing_phase_done;

struct sorted_names {
  bool valid;
  host_file_info marks;
  std::vector<std::string> names;
};

sorted_names last_listed{false, {}, {}};

constexpr char backslash_shown_as = '?';

std::vector<std::string> explained_names;

// The listed directory as a host path, for telling the operator.
std::string host_form_of(const char* dos_directory) {
  split_path path;
  if (split_dos_path(dos_directory, &path) != 0) return dos_directory;
  std::string form;
  if (path.drive != host_drive) {
    // Only a directory drive lists here, and it always has its setting.
    char variable[] = "FLOPGEN_DRIVE_?";
    variable[sizeof variable - 2] = static_cast<char>('A' + path.drive);
    const char* folder = std::getenv(variable);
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
  if (std::find(explained_names.begin(), explained_names.end(), file) != explained_names.end()) return;
  explained_names.push_back(file);
  platform_notice("host file '%s' has %s in its name, which no DOS path can hold", file.c_str(), what);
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

bool same_marks(const host_file_info& a, const host_file_info& b) {
  return a.device == b.device && a.inode == b.inode && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

bool collect_name(const char* name, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(name);
  return true;
}

// The directory's names in name order, read afresh only when it changed.
const std::vector<std::string>* names_of(int dir_fd) {
  host_file_info marks;
  if (host->info_at(dir_fd, "", false, &marks) != 0) return nullptr;
  if (last_listed.valid && same_marks(marks, last_listed.marks)) return &last_listed.names;
  last_listed.valid = false;
  last_listed.names.clear();
  if (host->list_names(dir_fd, collect_name, &last_listed.names) != 0) return nullptr;
  std::sort(last_listed.names.begin(), last_listed.names.end());
  last_listed.marks = marks;
  last_listed.valid = true;
  return &last_listed.names;
}

// The first name after `after` that the pattern admits, or null.
const std::string* next_name(const std::vector<std::string>& names, const find_t* record) {
  auto at = std::upper_bound(names.begin(), names.end(), std::string(record->reserved_last));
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

bool mask_admits(unsigned mask, unsigned char attributes) {
  return (attributes & (_A_HIDDEN | _A_SYSTEM | _A_SUBDIR) & ~mask) == 0;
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
    if (at_root || !mask_admits(record->reserved_mask, _A_SUBDIR)) continue;
    if (!name_matches(record->reserved_pattern, dot)) continue;
    if (host->info_at(dir_fd, ".", true, &info) != 0) continue;
    fill_entry(record, dot, info);
    return true;
  }
  return false;
}

unsigned next_entry(find_t* record, int dir_fd, bool at_root, bool on_drive) {
  if (next_dot_entry(record, dir_fd, at_root)) return 0;
  const std::vector<std::string>* names = names_of(dir_fd);
  if (names == nullptr) return failed_listing(errno);
  for (;;) {
    const std::string* found = next_name(*names, record);
    if (found == nullptr) return end_of_listing(record);
    std::strcpy(record->reserved_last, found->c_str());
    host_file_info info;
    if (describe(dir_fd, found->c_str(), on_drive, &info) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      return failed_listing(errno);
    }
    if (!mask_admits(record->reserved_mask, attributes_of(info))) continue;
    char shown[max_name_length + 1];
    show_name(record->reserved_directory, found->c_str(), shown);
    fill_entry(record, shown, info);
    return 0;
  }
}

unsigned advance(find_t* record) {
  if (record->reserved_phase == phase_done) return end_of_listing(record);
  if (drive_is_fat(drive_of_path(record->reserved_directory))) return fat_list_next(record);
  bool at_root = false;
  bool on_drive = false;
  int dir_fd = open_listed_directory(record->reserved_directory, &at_root, &on_drive);
  if (dir_fd < 0) return last_dos_code();
  unsigned result = next_entry(record, dir_fd, at_root, on_drive);
  host->close(dir_fd);
  return result;
}

// Splits "dir\pattern" into the record; the drive prefix stays with the dir.
bool set_up_record(const char* pattern, unsigned attributes, find_t* record) {
  const char* last_separator = nullptr;
  for (const char* at = pattern; *at != '\0'; ++at) {
    if (*at == '\\' || *at == '/') last_separator = at;
  }
  const char* name_part = last_separator != nullptr ? last_separator + 1 : pattern;
  if (last_separator == nullptr && pattern[0] != '\0' && pattern[1] == ':') name_part = pattern + 2;
  std::size_t directory_length = static_cast<std::size_t>(name_part - pattern);
  if (directory_length >= sizeof record->reserved_directory) return false;
  if (std::strlen(name_part) >= sizeof record->reserved_pattern) return false;
  std::memcpy(record->reserved_directory, pattern, directory_length);
  record->reserved_directory[directory_length] = '\0';
  std::strcpy(record->reserved_pattern, name_part[0] == '\0' ? "*.*" : name_part);
  record->reserved_last[0] = '\0';
  record->reserved_mask = attributes;
  record->reserved_phase = phase_dot;
  record->reserved_slot = 0;
  return true;
}

}  // namespace

unsigned _dos_findfirst(const char* pattern, unsigned attributes, find_t* info) {
  errno_keeper keep;
  last_listed.valid = false;
  if (!set_up_record(pattern, attributes, info)) {
    info->reserved_phase = phase_done;
    dos_fail(doserr_path_not_found, ENOENT);
    return doserr_path_not_found;
  }
  return advance(info);
}

unsigned _dos_findnext(find_t* info) {
  errno_keeper keep;
  return advance(info);
}

}  // namespace flopgen
