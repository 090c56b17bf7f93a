#include "platform/dos/dos_errors.h"

#include <cerrno>

#include "platform/dos/dos.h"

namespace flopgen {

namespace {

// What the program reads as DOS keeps it: the last failure, which
// _dosexterr gives, and how many there were. Only the count's change in an
// errno_keeper's life matters, so it counts on across runs.
struct dos_error_state {
  int last_extended_code = 0;
  unsigned long failure_count = 0;
};

dos_error_state dos_error;

struct host_error_mapping {
  int host_errno;
  int code;
  int error_class;
};

// ENOENT is decided by the caller: a missing file or a missing directory.
constexpr host_error_mapping host_error_map[] = {
    {ENOTDIR, doserr_path_not_found, ENOENT},
    {ENAMETOOLONG, doserr_path_not_found, ENOENT},
    {ELOOP, doserr_path_not_found, ENOENT},
    {EACCES, doserr_access_denied, EACCES},
    {EPERM, doserr_access_denied, EACCES},
    {EISDIR, doserr_access_denied, EACCES},
    {ENOTEMPTY, doserr_access_denied, EACCES},
    {EEXIST, doserr_file_exists, EEXIST},
    {ETXTBSY, doserr_sharing_violation, EACCES},
    {EBUSY, doserr_sharing_violation, EACCES},
    {EROFS, doserr_write_protect, EACCES},
    {EMFILE, doserr_too_many_open_files, EMFILE},
    {ENFILE, doserr_too_many_open_files, EMFILE},
    {EBADF, doserr_invalid_handle, EBADF},
    {EIO, doserr_general_failure, EBADF},
    {ENOSPC, doserr_disk_full, ENOSPC},
    {EDQUOT, doserr_disk_full, ENOSPC},
    {EFBIG, doserr_disk_full, ENOSPC},
    {ENOMEM, doserr_not_enough_memory, ENOMEM},
    {ENXIO, doserr_not_ready, EACCES},
    {ENODEV, doserr_not_ready, EACCES},
    {EXDEV, doserr_not_same_device, EACCES},
};

}  // namespace

int dos_fail(int code, int error_class) {
  dos_error.last_extended_code = code;
  ++dos_error.failure_count;
  errno = error_class;
  return -1;
}

int dos_fail_host(int host_errno, bool on_the_way) {
  if (host_errno == ENOENT) {
    return dos_fail(on_the_way ? doserr_path_not_found : doserr_file_not_found, ENOENT);
  }
  for (const host_error_mapping& mapping : host_error_map) {
    if (mapping.host_errno == host_errno) {
      return dos_fail(mapping.code, mapping.error_class);
    }
  }
  // An errno the table lacks is passed on unchanged beside the general failure code; 0 becomes
  // EINVAL, so a failure never leaves errno at 0.
  return dos_fail(doserr_general_failure, host_errno == 0 ? EINVAL : host_errno);
}

errno_keeper::errno_keeper() : saved_errno(errno), failures_before(dos_error.failure_count) {}

errno_keeper::~errno_keeper() {
  if (dos_error.failure_count == failures_before) {
    errno = saved_errno;
  }
}

void dos_errors_reset() { dos_error.last_extended_code = 0; }

int _dosexterr(DOSERROR* error) {
  if (error != nullptr) {
    error->exterror = dos_error.last_extended_code;
    error->errclass = 0;
    error->action = 0;
    error->locus = 0;
  }
  return dos_error.last_extended_code;
}

dos_error_keeper::dos_error_keeper()
    : saved_errno(errno), saved_code(dos_error.last_extended_code), saved_count(dos_error.failure_count) {}

dos_error_keeper::~dos_error_keeper() {
  errno = saved_errno;
  dos_error.last_extended_code = saved_code;
  dos_error.failure_count = saved_count;
}

}  // namespace flopgen
