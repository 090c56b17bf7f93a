// Listings: the record keeps the directory, the pattern, the mask and how
// far the listing got, so listings nest, can be dropped at any point and
// need no closing call. The drive gives the entries; see its side for the
// order they come in.
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/listing_end.h"
#include "platform/drives/drive_ops.h"
#include "platform/drives/drives.h"
#include "platform/services/fault_answer.h"
#include "platform/services/run_state.h"

namespace flopgen {

namespace {

// The end of a host folder's listing is when the program has seen each of
// its files (a disk directory copied whole): said once per listing.
unsigned advance(find_t* record) {
  if (record->reserved_phase == listing_phase_done) return end_of_listing(record);
  drive_target target;
  if (drives_call([&] { return resolve_drive(the_run().drives, record->reserved_directory, &target); }) != 0) {
    return last_dos_code();
  }
  unsigned code = target.ops->list_next(target, record);
  if (code == doserr_no_more_files && target.drive < 0) {
    errno_keeper keep;
    drives_call([] { return drives_diskette_copied(the_run().drives); });
  }
  return code;
}

// A device's line counts its diskette against the disk directory's files:
// the host folder is listed once through, aside, as the listing starts.
void tell_listed_files(const find_t& start) {
  drive_set& drives = the_run().drives;
  if (!drives_show_progress(drives)) return;
  dos_error_keeper keep;
  drive_target target;
  if (resolve_drive(drives, start.reserved_directory, &target) != 0 || target.drive >= 0) return;
  find_t record = start;
  std::vector<long long> sizes;
  while (target.ops->list_next(target, &record) == 0) {
    if ((record.attrib & _A_SUBDIR) == 0) sizes.push_back(static_cast<long long>(record.size));
  }
  drives_listed_from_host(drives, sizes);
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
  record->reserved_phase = listing_phase_start;
  record->reserved_slot = 0;
  return true;
}

}  // namespace

unsigned _dos_findfirst(const char* pattern, unsigned attributes, find_t* info) {
  errno_keeper keep;
  if (!set_up_record(pattern, attributes, info)) {
    info->reserved_phase = listing_phase_done;
    dos_fail(doserr_path_not_found, ENOENT);
    return doserr_path_not_found;
  }
  if (drive_of_path(info->reserved_directory) < 0) tell_listed_files(*info);
  return advance(info);
}

unsigned _dos_findnext(find_t* info) {
  errno_keeper keep;
  return advance(info);
}

}  // namespace flopgen
