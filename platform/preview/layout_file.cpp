/*
 * Finds the entry through the current run's drives, then sorts it by its metadata and, for a
 * regular file, by a trial open that is closed at once. The place is closed last, because those
 * checks go through its directory descriptor.
 */
#include "platform/preview/layout_file.h"

#include <cerrno>

#include "platform/dos/dos_errors.h"
#include "platform/drives/drives.h"
#include "platform/host/host_calls.h"
#include "platform/host/host_conventions.h"
#include "platform/services/run_state.h"

namespace flopgen {

namespace {

layout_file_facts facts_in_folder(const host_place& place) {
  host_file_info info;
  // Links are followed first, so a link to a file counts as that file. Only when this fails is the
  // name itself looked at, to tell a dangling link from an absent entry.
  if (host->info_at(place.dir_fd, place.name, true, &info) != 0) {
    host_file_info link;
    bool dangling = host->info_at(place.dir_fd, place.name, false, &link) == 0 && link.kind == host_kind_symlink;
    return {dangling ? layout_dangling_link : layout_gone, errno};
  }
  if (info.kind == host_kind_directory) return {layout_folder, 0};
  if (info.kind != host_kind_file) return {layout_special, 0};
  int fd = host->open_at(place.dir_fd, place.name, host_open_read | host_open_nonblock, 0);
  if (fd < 0) return {layout_unreadable, errno};
  host->close(fd);
  return {layout_plain_file, 0};
}

}  // namespace

void with_host_separators(const char* dos_path, char* shown, int size) {
  int at = 0;
  // Stops one short of size to leave room for the terminator: a size of 5 keeps four characters.
  for (; dos_path[at] != '\0' && at + 1 < size; ++at) {
    shown[at] = dos_path[at] == dos_path_separator ? host_path_separator : dos_path[at];
  }
  if (size > 0) shown[at] = '\0';
}

layout_file_facts look_at_layout_file(const char* dos_path) {
  // Looking is no DOS call of the program's: its error stays as it was.
  errno_keeper keep;
  host_place place;
  if (find_place(the_run().drives, dos_path, &place) != 0) return {layout_gone, ENOENT};
  layout_file_facts facts = place.exists ? facts_in_folder(place) : layout_file_facts{layout_gone, ENOENT};
  close_place(&place);
  return facts;
}

}  // namespace flopgen
