#include "platform/services/command_search.h"

#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/host/host_calls.h"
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

bool is_regular_file(int dir_fd, const char* name, bool* exists) {
  host_file_info info;
  *exists = host->info_at(dir_fd, name, true, &info) == 0;
  return *exists && info.kind == host_kind_file;
}

// The real name of the first candidate that is a regular file in dir_fd:
// each name exactly if it is there, else its first match ignoring case.
// The directory is read once, and only when some name is not there exactly.
bool find_first_candidate(int dir_fd, candidates* list, char* actual) {
  bool listed = false;
  for (int i = 0; i < candidate_count; ++i) {
    if (!list->usable[i]) continue;
    bool exists = false;
    if (is_regular_file(dir_fd, list->wanted[i], &exists)) {
      std::strcpy(actual, list->wanted[i]);
      return true;
    }
    if (exists) continue;
    if (!listed) {
      listed = true;
      if (host->list_names(dir_fd, note_matches, list) != 0) return false;
    }
    if (list->matched[i][0] != '\0' && is_regular_file(dir_fd, list->matched[i], &exists)) {
      std::strcpy(actual, list->matched[i]);
      return true;
    }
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
                     std::size_t path_size) {
  char directory_path[max_path_length + 1];
  if (directory_length > max_path_length) return command_not_found;
  std::memcpy(directory_path, directory, directory_length);
  directory_path[directory_length] = '\0';
  int dir_fd = host->open_at(host_cwd, directory_path, host_open_read | host_open_directory, 0);
  if (dir_fd < 0) return command_not_found;
  int kind = command_not_found;
  candidates list{};
  for (int i = 0; i < candidate_count; ++i) {
    list.usable[i] = !(has_extension(name) && suffixes[i][0] != '\0') &&
                     _snprintf(list.wanted[i], sizeof list.wanted[i], "%s%s", name, suffixes[i]) >= 0;
  }
  char actual[max_name_length + 1];
  if (find_first_candidate(dir_fd, &list, actual) && join_path(path, path_size, directory_path, actual)) {
    kind = is_batch_name(actual) ? command_batch : command_program;
  }
  host->close(dir_fd);
  return kind;
}

}  // namespace

int find_command(const char* name, char* path, std::size_t path_size) {
  int kind = search_directory(".", 1, name, path, path_size);
  const char* entries = host_environment("PATH");
  for (const char* entry = entries; kind == command_not_found && entry != nullptr && *entry != '\0';) {
    const char* end = std::strchr(entry, path_separator);
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
    if (length > 0) kind = search_directory(entry, length, name, path, path_size);
    entry = end != nullptr ? end + 1 : nullptr;
  }
  return kind;
}

}  // namespace flopgen
