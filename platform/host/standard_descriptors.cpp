#include "platform/host/standard_descriptors.h"

#include <cerrno>

#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

constexpr int standard_descriptors = 3;

bool is_closed(int fd) {
  host_file_info info;
  return host->info_at(fd, "", false, &info) != 0 && errno == EBADF;
}

}  // namespace

bool open_missing_standard_descriptors() {
  // In ascending order, so each open takes the lowest number free: fd.
  for (int fd = 0; fd < standard_descriptors; ++fd) {
    if (!is_closed(fd)) continue;
    int opened = host->open_at(host_cwd, "/dev/null", fd == 0 ? host_open_read : host_open_write, 0);
    if (opened != fd) {
      if (opened >= 0) host->close(opened);
      return false;
    }
    if (host->set_inheritable(opened, true) != 0) return false;
  }
  return true;
}

}  // namespace flopgen
