#include "platform/drives.h"

#include <cerrno>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/dos_errors.h"
#include "platform/host_calls.h"

namespace flopgen {

namespace {

constexpr int drive_letters = 26;
bool drive_explained[drive_letters];

const char* drive_setting(int drive) {
  char variable[] = "FLOPGEN_DRIVE_?";
  variable[sizeof variable - 2] = static_cast<char>('A' + drive);
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] != '\0') return value;
  if (drive == 0) return "/dev/fd0";
  if (drive == 1) return "/dev/fd1";
  return nullptr;
}

// Once per drive and run, so a wipe's many calls do not repeat it.
void explain_once(int drive, const char* setting, const char* why) {
  if (drive_explained[drive]) return;
  drive_explained[drive] = true;
  fprintf(stderr, "flopgen: drive %c: (%s) cannot be used: %s\n", 'A' + drive, setting, why);
}

}  // namespace

int open_drive_root(int drive) {
  if (drive < 0 || drive >= drive_letters) return dos_fail(doserr_invalid_drive, ENOENT);
  const char* setting = drive_setting(drive);
  if (setting == nullptr) return dos_fail(doserr_invalid_drive, ENOENT);
  int fd = host->open_at(host_cwd, setting, host_open_read | host_open_directory, 0);
  if (fd >= 0) return fd;
  int why = errno;
  explain_once(drive, setting,
               why == ENOENT    ? "it does not exist"
               : why == ENOTDIR ? "it is not a folder, and this build writes to folders only"
                                : "it cannot be opened");
  return dos_fail(doserr_not_ready, EACCES);
}

}  // namespace flopgen
