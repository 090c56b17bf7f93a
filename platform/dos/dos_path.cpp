/*
 * Splits a path into its drive and a packed run of names, and refuses paths that hold wildcards.
 * split_dos_path goes through the text once and settles "." and ".." by the text alone, without
 * asking the disk. The names lie end to end in one buffer, so the bytes used and name_count must
 * change together: split_path_name finds a name by stepping over those before it.
 */
#include "platform/dos/dos_path.h"

#include <cerrno>
#include <cstring>

#include "platform/dos/dos_errors.h"

namespace flopgen {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_wildcard(char c) { return c == '?' || c == '*'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int drive_of(const char* path) {
  // Setting bit 0x20 folds capitals to small letters, so "C:" gives 2 just as "c:" does. An empty
  // path fails the letter test before path[1] is read.
  if (is_ascii_letter(path[0]) && path[1] == ':') return (path[0] | 0x20) - 'a';
  return host_drive;
}

// Removes the last name of out, unless there is none to take back.
bool drop_last_name(split_path* out, std::size_t* used) {
  if (out->name_count == 0) return false;
  const char* last = split_path_name(out, out->name_count - 1);
  // A ".." that was kept is itself a climb; taking it back would make "../.." mean the starting
  // directory.
  if (std::strcmp(last, "..") == 0) return false;
  *used = static_cast<std::size_t>(last - out->names);
  --out->name_count;
  return true;
}

bool append_name(split_path* out, std::size_t* used, const char* name, std::size_t length) {
  if (*used + length + 1 > sizeof out->names) return false;
  std::memcpy(out->names + *used, name, length);
  out->names[*used + length] = '\0';
  *used += length + 1;
  ++out->name_count;
  return true;
}

}  // namespace

int split_dos_path(const char* path, split_path* out) {
  out->drive = drive_of(path);
  std::size_t limit = out->drive == host_drive ? max_path_length : max_drive_path_length;
  if (std::strlen(path) > limit) return dos_fail(doserr_path_not_found, ENOENT);
  const char* at = out->drive == host_drive ? path : path + 2;
  out->from_root = is_separator(*at);
  out->name_count = 0;
  std::size_t used = 0;
  while (*at != '\0') {
    while (is_separator(*at)) ++at;
    const char* start = at;
    while (*at != '\0' && !is_separator(*at)) ++at;
    std::size_t length = static_cast<std::size_t>(at - start);
    // Only separators were left, as at the end of "a/", so there is no further name.
    if (length == 0) break;
    if (length > max_name_length) return dos_fail(doserr_path_not_found, ENOENT);
    if (length == 1 && start[0] == '.') continue;
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      // Relative host path "a/../../b": the first ".." takes back "a", the second finds nothing
      // and is kept, leaving ".." and "b". From a root or on a drive the extra ".." is dropped, so
      // "/../b" leaves just "b".
      bool climbs_above_start = out->drive == host_drive && !out->from_root;
      if (drop_last_name(out, &used) || !climbs_above_start) continue;
    }
    if (!append_name(out, &used, start, length)) return dos_fail(doserr_path_not_found, ENOENT);
  }
  return 0;
}

const char* split_path_name(const split_path* path, int index) {
  const char* name = path->names;
  for (int i = 0; i < index; ++i) name += std::strlen(name) + 1;
  return name;
}

bool holds_wildcard(const char* path) {
  for (; *path != '\0'; ++path) {
    if (is_wildcard(*path)) return true;
  }
  return false;
}

int refuse_wildcards(const char* path) {
  const char* at = path;
  while (*at != '\0' && !is_wildcard(*at)) ++at;
  if (*at == '\0') return 0;
  while (*at != '\0' && !is_separator(*at)) ++at;
  bool on_the_way = false;
  for (; *at != '\0'; ++at) on_the_way = on_the_way || !is_separator(*at);
  return dos_fail(on_the_way ? doserr_path_not_found : doserr_file_not_found, ENOENT);
}

}  // namespace flopgen
