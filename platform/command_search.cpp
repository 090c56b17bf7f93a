/*
 * Finds the file a typed command name stands for and tells batch files from programs. The current
 * directory is searched first, then the PATH entries from left to right, and the first hit ends
 * the search. Each directory is opened once, and the candidate names are looked up through that
 * one descriptor.
 */
#include "platform/command_search.h"

#include <cstdlib>
#include <cstring>

#include "platform/dos.h"
#include "platform/host_calls.h"
#include "platform/host_tree.h"

namespace flopgen {

namespace {

// The order decides which file wins within a directory; the empty suffix tries the name as typed,
// last.
constexpr const char* suffixes[] = {".com", ".exe", ".bat", ""};
constexpr char path_separator = ':';

bool has_extension(const char* name) { return std::strchr(name, '.') != nullptr; }

bool is_batch_name(const char* name) {
  std::size_t length = std::strlen(name);
  if (length < 4) return false;
  const char* tail = name + length - 4;
  // Setting bit 0x20 folds ASCII capitals to small letters: 'B' 0x42 becomes 'b' 0x62.
  return tail[0] == '.' && (tail[1] | 0x20) == 'b' && (tail[2] | 0x20) == 'a' && (tail[3] | 0x20) == 't';
}

// The real name of a regular file matching wanted in dir_fd, or false.
bool find_file_in(int dir_fd, const char* wanted, char* actual) {
  if (look_up_name(dir_fd, wanted, actual) != 1) return false;
  host_file_info info;
  return host->info_at(dir_fd, actual, true, &info) == 0 && info.kind == host_kind_file;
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
  // A PATH entry is a slice without a terminator, so it is copied, and the length check must come
  // before the copy.
  if (directory_length > max_path_length) return command_not_found;
  std::memcpy(directory_path, directory, directory_length);
  directory_path[directory_length] = '\0';
  int dir_fd = host->open_at(host_cwd, directory_path, host_open_read | host_open_directory, 0);
  if (dir_fd < 0) return command_not_found;
  int kind = command_not_found;
  for (const char* suffix : suffixes) {
    // A name with a dot is tried only as typed; without one, FOO tries FOO.com, FOO.exe, FOO.bat,
    // then FOO.
    if (has_extension(name) && suffix[0] != '\0') continue;
    char wanted[max_name_length + 1];
    char actual[max_name_length + 1];
    if (_snprintf(wanted, sizeof wanted, "%s%s", name, suffix) < 0) continue;
    if (!find_file_in(dir_fd, wanted, actual)) continue;
    if (!join_path(path, path_size, directory_path, actual)) continue;
    kind = is_batch_name(actual) ? command_batch : command_program;
    // Leaves the loop instead of returning, so the descriptor is closed on this way out too.
    break;
  }
  host->close(dir_fd);
  return kind;
}

}  // namespace

int find_command(const char* name, char* path, std::size_t path_size) {
  int kind = search_directory(".", 1, name, path, path_size);
  const char* entries = std::getenv("PATH");
  for (const char* entry = entries; kind == command_not_found && entry != nullptr && *entry != '\0';) {
    const char* end = std::strchr(entry, path_separator);
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
    // Empty entries, as between the colons of "/bin::/usr/bin", are skipped.
    if (length > 0) kind = search_directory(entry, length, name, path, path_size);
    entry = end != nullptr ? end + 1 : nullptr;
  }
  return kind;
}

}  // namespace flopgen
