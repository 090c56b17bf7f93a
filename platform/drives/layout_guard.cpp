/*
 * Decides whether an open folder may be a drive's root by comparing its device and inode with
 * those of the program's folder, its DISKS folder and the folders above them. layout_guard_serve
 * has to store the program's folder first. Each refusal check then opens both folders anew, runs
 * its tests in order and closes them. The text it returns lives in one static buffer, which the
 * next refusal overwrites.
 */
#include "platform/drives/layout_guard.h"

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/drives/folder_index.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

char program_folder[max_path_length + 1];

bool same_entry(const host_file_info& a, const host_file_info& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Whether folder is the directory open as dir_fd or one that holds it,
// found going up by "..", which leads to the real parent whatever path
// reached dir_fd. Where an ancestor cannot be looked at, the walk stops.
bool holds(const host_file_info& folder, int dir_fd) {
  char up[max_path_length + 1] = "";
  host_file_info at;
  if (host->info_at(dir_fd, up, true, &at) != 0) return false;
  for (std::size_t used = 0;;) {
    if (same_entry(at, folder)) return true;
    // The path grows as "..", "../..", "../../..": 2 characters the first time, 3 after that. The
    // copy takes one more for the closing zero, which the size check leaves room for.
    std::size_t step = used == 0 ? 2 : 3;
    if (used + step >= sizeof up) return false;
    std::memcpy(up + used, used == 0 ? ".." : "/..", step + 1);
    used += step;
    host_file_info parent;
    // The root is its own parent, so meeting the same entry twice means the top was reached
    // without a match.
    if (host->info_at(dir_fd, up, true, &parent) != 0 || same_entry(parent, at)) return false;
    at = parent;
  }
}

struct layout {
  int program_fd;
  int disks_fd;  // -1 where the program's folder has no DISKS folder
  char disks_name[max_name_length + 1];
};

// DISKS as the program finds it: the exact name first, then any case.
bool open_layout(layout* found) {
  found->disks_fd = -1;
  found->program_fd = host->open_at(host_cwd, program_folder, host_open_read | host_open_directory, 0);
  if (found->program_fd < 0) return false;
  if (look_up_name(found->program_fd, "DISKS", found->disks_name) == 1) {
    found->disks_fd = host->open_at(found->program_fd, found->disks_name, host_open_read | host_open_directory, 0);
  }
  return true;
}

void close_layout(const layout& found) {
  if (found.disks_fd >= 0) host->close(found.disks_fd);
  host->close(found.program_fd);
}

char refusal[2 * max_path_length + 64];

const char* refuse(const char* why, const char* folder, const char* name) {
  // Folder "/a" and name "DISKS" give "/a/DISKS", folder "/" gives "/DISKS", and an empty name
  // adds nothing. folder must not be empty, as its last character is read.
  bool joined = *name != '\0' && folder[std::strlen(folder) - 1] != '/';
  _snprintf(refusal, sizeof refusal, "cannot be used: %s %s%s%s", why, folder, joined ? "/" : "", name);
  return refusal;
}

}  // namespace

void layout_guard_serve(const char* host_program_path) {
  program_folder[0] = '\0';
  const char* slash = std::strrchr(host_program_path, '/');
  if (slash == nullptr) return;
  // The slash is kept only for a program directly under the root: "/p" gives "/", while "/a/p"
  // gives "/a".
  std::size_t length = slash == host_program_path ? 1 : static_cast<std::size_t>(slash - host_program_path);
  if (length >= sizeof program_folder) return;
  std::memcpy(program_folder, host_program_path, length);
  program_folder[length] = '\0';
}

const char* layout_guard_refusal(int folder_fd) {
  host_file_info folder;
  if (program_folder[0] == '\0' || host->info_at(folder_fd, "", true, &folder) != 0) return nullptr;
  layout found;
  if (!open_layout(&found)) return nullptr;
  host_file_info program;
  host_file_info disks;
  const char* why = nullptr;
  // disks is filled only when this is true, so the tests below check has_disks before using it.
  bool has_disks = found.disks_fd >= 0 && host->info_at(found.disks_fd, "", true, &disks) == 0;
  // Tested before holds, which is also true for the folder itself and would give the wrong reason.
  if (host->info_at(found.program_fd, "", true, &program) == 0 && same_entry(program, folder)) {
    why = refuse("it is the program's folder", program_folder, "");
  } else if (holds(folder, found.program_fd)) {
    why = refuse("it holds the program's folder", program_folder, "");
  } else if (has_disks && holds(disks, folder_fd)) {
    why = refuse("it lies in the program's layout", program_folder, found.disks_name);
  } else if (has_disks && holds(folder, found.disks_fd)) {
    // DISKS may be a link to somewhere else; the folders above its target are then not found by
    // going up from the program's folder.
    why = refuse("it holds the program's layout", program_folder, found.disks_name);
  }
  close_layout(found);
  return why;
}

}  // namespace flopgen
