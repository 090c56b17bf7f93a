#include "platform/services/command_search.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/host_calls.h"
#include "platform/host/host_conventions.h"
#include "platform/dos/name_pattern.h"

namespace flopgen {

namespace {

constexpr const char* suffixes[] = {".com", ".exe", ".bat", ""};
constexpr char path_separator = ':';

bool has_extension(const char* name) { return std::strchr(name, '.') != nullptr; }

bool is_batch_name(const char* name) {
  std::size_t length = std::strlen(name);
  if (length < 4) return false;
  const char* tail = name + length - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'b' && (tail[2] | 0x20) == 'a' && (tail[3] | 0x20) == 't';
}

// ---- what a search looked at -----------------------------------------------

// A directory or file as the host described it when the search looked:
// equal marks mean nothing in it has changed.
struct host_mark {
  bool present;
  int error;  // why it could not be described, when not present
  int kind;
  long long device;
  long long inode;
  long long size;
  long long modified_ns;
  long long changed_ns;
};

host_mark mark_of(const host_file_info& info) {
  return {true, 0, info.kind, info.device, info.inode, info.size, info.modified_ns, info.changed_ns};
}

host_mark mark_at(int dir_fd, const char* name) {
  host_file_info info;
  if (host->info_at(dir_fd, name, true, &info) != 0) return {false, errno, 0, 0, 0, 0, 0, 0};
  return mark_of(info);
}

bool same_mark(const host_mark& a, const host_mark& b) {
  if (a.present != b.present) return false;
  if (!a.present) return a.error == b.error;
  // A directory's size says nothing its times do not.
  bool sizes_matter = a.kind != host_kind_directory;
  return a.kind == b.kind && a.device == b.device && a.inode == b.inode && (!sizes_matter || a.size == b.size) &&
         a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

// The host stamps changes from a clock that ticks coarsely (and some file
// systems keep whole seconds only), so a change made in the tick of the
// search could leave a mark as it was: a mark that new proves nothing.
constexpr long long fine_settling_ns = 50'000'000;
constexpr long long coarse_settling_ns = 2'050'000'000;
constexpr long long nanoseconds_per_second = 1'000'000'000;

bool settled_before(long long stamp, long long started_ns) {
  bool whole_seconds = stamp % nanoseconds_per_second == 0;
  return stamp < started_ns - (whole_seconds ? coarse_settling_ns : fine_settling_ns);
}

bool mark_settled(const host_mark& mark, long long started_ns) {
  return !mark.present || (settled_before(mark.modified_ns, started_ns) && settled_before(mark.changed_ns, started_ns));
}

struct examined_directory {
  std::string path;
  host_mark mark;
};

// One search and what its answer rests on: the name, PATH, each directory
// looked in up to the one that answered, and the file that answered.
struct search_record {
  bool keepable;  // false: something it met could change unseen
  int failed_error;  // a folder could not be looked in for want of a descriptor
  long long started_ns;
  std::vector<examined_directory> directories;
  host_mark found_mark;
};

struct kept_search {
  bool valid;
  std::string name;
  bool path_set;
  std::string path_value;
  int kind;
  std::string found;
  search_record record;
};

// The run's last search: a command looked for again finds what it found,
// unless something it looked at has changed.
kept_search kept{};

// ---- one search --------------------------------------------------------

constexpr int candidate_count = 4;

// The names a command may have, in the order they are tried.
struct candidates {
  char wanted[candidate_count][max_name_length + 1];
  char matched[candidate_count][max_name_length + 1];  // first match ignoring case, in name order
  bool usable[candidate_count];
};

bool note_matches(const char* entry, void* context) {
  candidates* list = static_cast<candidates*>(context);
  for (int i = 0; i < candidate_count; ++i) {
    if (!list->usable[i] || !same_name_ignoring_case(entry, list->wanted[i])) continue;
    if (list->matched[i][0] == '\0' || std::strcmp(entry, list->matched[i]) < 0) {
      std::strncpy(list->matched[i], entry, max_name_length);
      list->matched[i][max_name_length] = '\0';
    }
  }
  return true;
}

// A name that is there but no regular file (a folder, a link to nothing)
// can change without its directory changing, as a link's target does.
bool is_regular_file(int dir_fd, const char* name, bool* exists, search_record* record) {
  host_file_info info;
  *exists = host->info_at(dir_fd, name, true, &info) == 0;
  if (!*exists || info.kind != host_kind_file) return false;
  record->found_mark = mark_of(info);
  return true;
}

// The real name of the first candidate that is a regular file in dir_fd:
// each name exactly if it is there, else its first match ignoring case.
// The directory is read once, and only when some name is not there exactly.
bool find_first_candidate(int dir_fd, candidates* list, char* actual, search_record* record) {
  bool listed = false;
  for (int i = 0; i < candidate_count; ++i) {
    if (!list->usable[i]) continue;
    bool exists = false;
    if (is_regular_file(dir_fd, list->wanted[i], &exists, record)) {
      std::strcpy(actual, list->wanted[i]);
      return true;
    }
    if (exists) {
      record->keepable = false;
      continue;
    }
    if (!listed) {
      listed = true;
      if (host->list_names(dir_fd, note_matches, list) != 0) {
        record->keepable = false;
        if (host_out_of_descriptors(errno)) record->failed_error = errno;
        return false;
      }
    }
    if (list->matched[i][0] == '\0') continue;
    if (is_regular_file(dir_fd, list->matched[i], &exists, record)) {
      std::strcpy(actual, list->matched[i]);
      return true;
    }
    record->keepable = false;
  }
  return false;
}

bool join_path(char* path, std::size_t path_size, const char* directory, const char* name) {
  std::size_t length = std::strlen(directory);
  bool has_slash = length > 0 && directory[length - 1] == '/';
  return _snprintf(path, path_size, "%s%s%s", directory, has_slash ? "" : "/", name) >= 0;
}

// The kind found in one directory, its path in path.
int search_directory(const char* directory, std::size_t directory_length, const char* name, char* path,
                     std::size_t path_size, search_record* record) {
  char directory_path[max_path_length + 1];
  if (directory_length > max_path_length) {
    record->keepable = false;
    return command_not_found;
  }
  std::memcpy(directory_path, directory, directory_length);
  directory_path[directory_length] = '\0';
  // Described before it is read: a change while it is read shows next time.
  host_mark mark = mark_at(host_cwd, directory_path);
  record->directories.push_back({directory_path, mark});
  int dir_fd = host->open_at(host_cwd, directory_path, host_open_read | host_open_directory, 0);
  if (dir_fd < 0) {
    if (host_out_of_descriptors(errno)) record->failed_error = errno;
    if (record->failed_error != 0 || (mark.present && mark.kind == host_kind_directory)) record->keepable = false;
    return command_not_found;
  }
  int kind = command_not_found;
  candidates list{};
  for (int i = 0; i < candidate_count; ++i) {
    list.usable[i] = !(has_extension(name) && suffixes[i][0] != '\0') &&
                     _snprintf(list.wanted[i], sizeof list.wanted[i], "%s%s", name, suffixes[i]) >= 0;
  }
  char actual[max_name_length + 1];
  if (find_first_candidate(dir_fd, &list, actual, record)) {
    if (join_path(path, path_size, directory_path, actual)) {
      kind = is_batch_name(actual) ? command_batch : command_program;
    } else {
      record->keepable = false;
    }
  }
  host->close(dir_fd);
  return kind;
}

int search(const char* name, const char* entries, char* path, std::size_t path_size, search_record* record) {
  int kind = search_directory(".", 1, name, path, path_size, record);
  for (const char* entry = entries;
       kind == command_not_found && record->failed_error == 0 && entry != nullptr && *entry != '\0';) {
    const char* end = std::strchr(entry, path_separator);
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
    if (length > 0) kind = search_directory(entry, length, name, path, path_size, record);
    entry = end != nullptr ? end + 1 : nullptr;
  }
  if (kind != command_not_found || record->failed_error == 0) return kind;
  errno = record->failed_error;
  return command_search_failed;
}

// ---- the kept search -----------------------------------------------------

bool record_settled(const search_record& record) {
  for (const examined_directory& directory : record.directories) {
    if (!mark_settled(directory.mark, record.started_ns)) return false;
  }
  return mark_settled(record.found_mark, record.started_ns);
}

bool same_question(const char* name, const char* entries) {
  return kept.valid && kept.name == name && kept.path_set == (entries != nullptr) &&
         (entries == nullptr || kept.path_value == entries);
}

// Whatever the search looked at is as it was then, so it would answer the same.
bool kept_still_holds(std::size_t path_size) {
  if (kept.found.size() >= path_size) return false;
  for (const examined_directory& directory : kept.record.directories) {
    if (!same_mark(directory.mark, mark_at(host_cwd, directory.path.c_str()))) return false;
  }
  return kept.kind == command_not_found || same_mark(kept.record.found_mark, mark_at(host_cwd, kept.found.c_str()));
}

void keep(const char* name, const char* entries, int kind, const char* path, search_record&& record) {
  kept.valid = record.keepable && record_settled(record);
  if (!kept.valid) return;
  kept.name = name;
  kept.path_set = entries != nullptr;
  kept.path_value = entries != nullptr ? entries : "";
  kept.kind = kind;
  kept.found = kind != command_not_found ? path : "";
  kept.record = std::move(record);
}

}  // namespace

void command_search_reset() { kept = {}; }

int find_command(const char* name, char* path, std::size_t path_size) {
  const char* entries = host_environment("PATH");
  if (same_question(name, entries) && kept_still_holds(path_size)) {
    std::memcpy(path, kept.found.c_str(), kept.found.size() + 1);
    return kept.kind;
  }
  search_record record{true, 0, host_now_nanoseconds(), {}, {}};
  int kind = search(name, entries, path, path_size, &record);
  keep(name, entries, kind, path, std::move(record));
  return kind;
}

}  // namespace flopgen
