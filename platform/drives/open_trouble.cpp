#include "platform/drives/open_trouble.h"

#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/host/host_conventions.h"

namespace flopgen {

namespace {

constexpr int group_read_write = 060;

// A floppy drive usually belongs to a group such as disk or floppy whose
// members may read and write it: joining it is what the operator lacks.
bool group_may_use(const host_file_info& info, char* group, std::size_t size) {
  return host_counts_as_device(info.kind) && (info.permission & group_read_write) == group_read_write &&
         host_group_name(info.group, group, size);
}

}  // namespace

const char* medium_open_reason(int error, const host_file_info& info, bool for_writing, char* why, std::size_t size) {
  char group[128];
  const char* opened = for_writing ? "opened for writing" : "opened";
  const char* reason = std::strerror(error);
  if ((error == EACCES || error == EPERM) && group_may_use(info, group, sizeof group) &&
      _snprintf(why, size,
                "it cannot be %s (%s): its group %s may use it; join that group (sudo adduser $USER %s) and log in "
                "again",
                opened, reason, group, group) >= 0) {
    return why;
  }
  if (_snprintf(why, size, "it cannot be %s (%s)", opened, reason) < 0) _snprintf(why, size, "it cannot be opened");
  return why;
}

const char* medium_open_trouble(int error, const host_file_info& info, char* why, std::size_t size) {
  char reason[320];
  _snprintf(why, size, "cannot be used: %s", medium_open_reason(error, info, false, reason, sizeof reason));
  return why;
}

}  // namespace flopgen
