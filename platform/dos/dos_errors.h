// errno classes and DOS extended error codes, kept as DOS keeps them: set by
// a failing call, untouched by a succeeding one.
#pragma once

namespace flopgen {

// DOS extended error codes.
constexpr int doserr_invalid_function = 1;
constexpr int doserr_file_not_found = 2;
constexpr int doserr_path_not_found = 3;
constexpr int doserr_too_many_open_files = 4;
constexpr int doserr_access_denied = 5;
constexpr int doserr_invalid_handle = 6;
constexpr int doserr_not_enough_memory = 8;
constexpr int doserr_invalid_drive = 15;
constexpr int doserr_current_directory = 16;
constexpr int doserr_not_same_device = 17;
constexpr int doserr_no_more_files = 18;
constexpr int doserr_write_protect = 19;
constexpr int doserr_not_ready = 21;
constexpr int doserr_write_fault = 29;
constexpr int doserr_read_fault = 30;
constexpr int doserr_general_failure = 31;
constexpr int doserr_sharing_violation = 32;
constexpr int doserr_disk_full = 39;
constexpr int doserr_file_exists = 80;
constexpr int doserr_invalid_parameter = 87;

// Records a failure: errno becomes error_class, _dosexterr gives code.
// Returns -1 so callers can `return dos_fail(...)`.
int dos_fail(int code, int error_class);

// The same for a failed host call, its host errno turned into DOS terms.
// When the missing piece is a directory on the way, DOS says path not found.
int dos_fail_host(int host_errno, bool on_the_way);

// No failure recorded, as at process start: _dosexterr gives 0.
void dos_errors_reset();

// Held by each DOS call: host calls inside it may change errno, but DOS
// calls that succeed leave it as it was. A dos_fail during its life wins.
struct errno_keeper {
  int saved_errno;
  unsigned long failures_before;
  errno_keeper();
  ~errno_keeper();
  errno_keeper(const errno_keeper&) = delete;
  errno_keeper& operator=(const errno_keeper&) = delete;
};

// Held around a call made only to look (a listing a service makes for
// itself): errno and the DOS error are as they were when it ends.
struct dos_error_keeper {
  int saved_errno;
  int saved_code;
  unsigned long saved_count;
  dos_error_keeper();
  ~dos_error_keeper();
  dos_error_keeper(const dos_error_keeper&) = delete;
  dos_error_keeper& operator=(const dos_error_keeper&) = delete;
};

}  // namespace flopgen
