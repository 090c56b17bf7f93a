#include "platform/drives/layout_guard.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/drive_set.h"
#include "platform/drives/drives.h"
#include "platform/drives/folder_index.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

using identity = folder_identity;

bool same(const identity& a, const identity& b) { return a.device == b.device && a.inode == b.inode; }

// The folder name leads to, links followed; false when it cannot be looked at.
bool identity_of(int dir_fd, const char* name, identity* found) {
  host_file_info info;
  if (host->info_at(dir_fd, name, true, &info) != 0) return false;
  *found = {info.device, info.inode};
  return true;
}

// Whether folder is the directory open as dir_fd (when counting_itself)
// or one that holds it, going up by "..". Where an ancestor cannot be
// looked at, the walk stops.
bool holds(const identity& folder, int dir_fd, bool counting_itself) {
  std::string up;
  identity at;
  if (!identity_of(dir_fd, "", &at)) return false;
  if (counting_itself && same(at, folder)) return true;
  while (up.size() + 3 < max_path_length) {
    up += up.empty() ? ".." : "/..";
    identity parent;
    if (!identity_of(dir_fd, up.c_str(), &parent) || same(parent, at)) return false;
    if (same(parent, folder)) return true;
    at = parent;
  }
  return false;
}

// ---- the layout's folders -------------------------------------------------

// Enough for any layout; a tree larger than this is looked at this far.
constexpr std::size_t most_layout_folders = 4096;
constexpr int deepest_layout_folder = 32;

struct layout_walk {
  identity folder;  // the drive's
  std::vector<identity> seen;
  bool lies_in = false;
  bool holds_part = false;
};

bool collect_name(const char* name, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(name);
  return true;
}

bool seen_before(const layout_walk& walk, const identity& id) {
  for (const identity& known : walk.seen) {
    if (same(known, id)) return true;
  }
  return false;
}

// Every folder below dir_fd, as the program's listings reach them (links
// followed), is one the drive must not be; a folder reached by a link
// lies elsewhere, so its holders are looked for too.
void walk_layout(int dir_fd, int depth, layout_walk* walk) {
  std::vector<std::string> names;
  if (host->list_names(dir_fd, collect_name, &names) != 0) return;
  for (const std::string& name : names) {
    if (walk->lies_in || walk->holds_part || walk->seen.size() >= most_layout_folders) return;
    host_file_info entry;
    host_file_info target;
    if (host->info_at(dir_fd, name.c_str(), false, &entry) != 0) continue;
    if (host->info_at(dir_fd, name.c_str(), true, &target) != 0 || target.kind != host_kind_directory) continue;
    identity id{target.device, target.inode};
    if (seen_before(*walk, id)) continue;
    walk->seen.push_back(id);
    if (same(id, walk->folder)) {
      walk->lies_in = true;
      return;
    }
    if (depth >= deepest_layout_folder) continue;
    int fd = host->open_at(dir_fd, name.c_str(), host_open_read | host_open_directory, 0);
    if (fd < 0) continue;
    if (entry.kind == host_kind_symlink && holds(walk->folder, fd, false)) walk->holds_part = true;
    walk_layout(fd, depth + 1, walk);
    host->close(fd);
  }
}

// ---- the refusal's text ---------------------------------------------------

const char* refuse(layout_guard& guard, const char* why, const char* folder, const char* name, const char* after = "") {
  bool joined = *name != '\0' && folder[std::strlen(folder) - 1] != '/';
  _snprintf(guard.refusal, sizeof guard.refusal, "cannot be used: %s %s%s%s%s", why, folder, joined ? "/" : "", name,
            after);
  return guard.refusal;
}

// ---- the checks, each a reason or null -------------------------------------

const char* root_or_home(layout_guard& guard, const identity& folder) {
  identity root;
  if (identity_of(host_cwd, "/", &root) && same(root, folder)) return refuse(guard, "it is the root folder", "/", "");
  identity home;
  const char* named = host->environment("HOME");
  if (named != nullptr && *named != '\0' && identity_of(host_cwd, named, &home) && same(home, folder)) {
    return refuse(guard, "it is your home folder", named, "");
  }
  const char* listed = host->user_home();
  if (listed != nullptr && identity_of(host_cwd, listed, &home) && same(home, folder)) {
    return refuse(guard, "it is your home folder", listed, "", " (as the password database has it)");
  }
  return nullptr;
}

const char* program_or_holder(layout_guard& guard, const identity& folder, int program_fd) {
  if (holds(folder, program_fd, true)) {
    identity program;
    bool is_program = identity_of(program_fd, "", &program) && same(program, folder);
    return refuse(guard, is_program ? "it is the program's folder" : "it holds the program's folder",
                  guard.program_folder, "");
  }
  return nullptr;
}

// DISKS as the program finds it: the exact name first, then any case.
const char* layout_part(drive_set& drives, const identity& folder, int program_fd) {
  layout_guard& guard = drives.guard;
  char disks_name[max_name_length + 1];
  if (look_up_name(drives, program_fd, "DISKS", disks_name) != 1) return nullptr;
  int disks_fd = host->open_at(program_fd, disks_name, host_open_read | host_open_directory, 0);
  if (disks_fd < 0) return nullptr;
  layout_walk walk;
  walk.folder = folder;
  identity disks;
  if (identity_of(disks_fd, "", &disks)) walk.seen.push_back(disks);
  walk.lies_in = !walk.seen.empty() && same(disks, folder);
  walk.holds_part = !walk.lies_in && holds(folder, disks_fd, false);
  if (!walk.lies_in && !walk.holds_part) walk_layout(disks_fd, 1, &walk);
  host->close(disks_fd);
  if (walk.lies_in) return refuse(guard, "it lies in the program's layout", guard.program_folder, disks_name);
  if (walk.holds_part) return refuse(guard, "it holds the program's layout", guard.program_folder, disks_name);
  return nullptr;
}

const char* program_refusal(drive_set& drives, const identity& folder) {
  const layout_guard& guard = drives.guard;
  if (guard.program_folder[0] == '\0') return nullptr;
  int program_fd = host->open_at(host_cwd, guard.program_folder, host_open_read | host_open_directory, 0);
  if (program_fd < 0) return nullptr;
  const char* why = program_or_holder(drives.guard, folder, program_fd);
  if (why == nullptr) why = layout_part(drives, folder, program_fd);
  host->close(program_fd);
  return why;
}

// The current folder itself may be the diskette (a shell in /media/floppy);
// a folder above it may not.
const char* holder_of_current(const identity& folder) {
  return holds(folder, host_cwd, false) ? "cannot be used: it holds the current folder" : nullptr;
}

}  // namespace

void layout_guard_serve(drive_set& drives, const char* host_program_path) {
  layout_guard& guard = drives.guard;
  guard.serving = true;
  guard.accepted_known = false;
  layout_guard_forget(drives);
  guard.program_folder[0] = '\0';
  const char* slash = std::strrchr(host_program_path, '/');
  if (slash == nullptr) return;
  std::size_t length = slash == host_program_path ? 1 : static_cast<std::size_t>(slash - host_program_path);
  if (length >= sizeof guard.program_folder) return;
  std::memcpy(guard.program_folder, host_program_path, length);
  guard.program_folder[length] = '\0';
}

const char* layout_guard_refusal(drive_set& drives, int folder_fd) {
  layout_guard& guard = drives.guard;
  identity folder;
  if (!guard.serving || !identity_of(folder_fd, "", &folder)) return nullptr;
  if (guard.accepted_known && same(guard.accepted, folder)) return nullptr;
  const char* why = root_or_home(guard, folder);
  if (why == nullptr) why = program_refusal(drives, folder);
  if (why == nullptr) why = holder_of_current(folder);
  if (why == nullptr) {
    guard.accepted_known = true;
    guard.accepted = folder;
  }
  return why;
}

const char* layout_guard_drive_refusal(drive_set& drives, int drive, int root_fd) {
  layout_guard& guard = drives.guard;
  if (drive < 0 || drive >= drive_letters) return layout_guard_refusal(drives, root_fd);
  if (guard.drive_fit[drive]) return nullptr;
  const char* why = layout_guard_refusal(drives, root_fd);
  guard.drive_fit[drive] = why == nullptr;
  return why;
}

void layout_guard_forget(drive_set& drives) {
  for (bool& fit : drives.guard.drive_fit) fit = false;
}

}  // namespace flopgen
