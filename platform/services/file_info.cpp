// Existence, status and time stamps of files.
#include <cerrno>

#include "platform/console/notices.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_time.h"
#include "platform/drives/drive_ops.h"
#include "platform/services/drive_rules.h"
#include "platform/services/fault_answer.h"
#include "platform/services/run_state.h"

namespace flopgen {

namespace {

constexpr int access_write = 2;

int describe_existing(const char* path, drive_entry_facts* facts) {
  drive_target target;
  if (drives_call([&] { return resolve_drive(the_run().drives, path, &target); }) != 0) return -1;
  int found = target.ops->describe(target, path, facts);
  if (found < 0) return -1;
  if (found == 0) return dos_fail(doserr_file_not_found, ENOENT);
  return 0;
}

// A FAT drive holds 1980 to 2107 alone (a folder drive keeps the host's
// time): a file stored at the nearest end is said, once for each file,
// since each copy stamps its file once.
void tell_stamp_clamped(const drive_place& place, const char* path, long long modtime) {
  char why[128];
  if (place.ops != &fat_drive_ops || !dos_stamp_clamp_text(modtime, why, sizeof why)) return;
  platform_notice(the_run().notices, "%s %s", path, why);
}

}  // namespace

int _access(const char* path, int mode) {
  errno_keeper keep;
  drive_entry_facts facts;
  if (describe_existing(path, &facts) != 0) return -1;
  // Only the write bit is tested: modes 0 and 4 succeed once the entry exists, while 6 & 2 is 2,
  // so mode 6 also needs may_write.
  if ((mode & access_write) != 0 && !facts.may_write) return dos_fail(doserr_access_denied, EACCES);
  return 0;
}

int _stat(const char* path, struct _stat* status) {
  errno_keeper keep;
  drive_entry_facts facts;
  if (describe_existing(path, &facts) != 0) return -1;
  status->st_mtime = facts.mtime;
  status->st_atime = facts.mtime;
  status->st_size = facts.directory ? 0 : facts.size;
  status->st_mode = dos_stat_mode(facts.directory, facts.writable);
  return 0;
}

namespace {

int change_time(const char* path, const utimbuf* times) {
  drive_place* place = locate_path(path);
  if (place == nullptr) return -1;
  int result = refuse_missing(*place);
  if (result == 0) result = refuse_change(*place);
  if (result == 0) result = refuse_fixed_entry(*place);
  if (result == 0) result = place->ops->set_time(place, times->modtime);
  if (result == 0) tell_stamp_clamped(*place, path, times->modtime);
  release_place(place);
  return result;
}

}  // namespace

int _utime(const char* path, utimbuf* times) {
  errno_keeper keep;
  if (times == nullptr) return dos_fail(doserr_invalid_parameter, EINVAL);
  return changing_call([&] { return change_time(path, times); });
}

}  // namespace flopgen
