// File handles as DOS gives them: 20 per process, the first five taken by
// the standard devices, so a program can have 15 files open.
#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_fcntl.h"
#include "platform/drives/drive_ops.h"
#include "platform/drives/drives.h"
#include "platform/services/drive_rules.h"
#include "platform/services/fault_answer.h"
#include "platform/services/file_handles.h"
#include "platform/services/run_state.h"

namespace flopgen {

namespace {

constexpr int handle_count = 20;
constexpr int first_file_handle = 5;
constexpr int access_mask = 0x0003;

struct open_file {
  bool in_use;
  bool writable;
  drive_file* file;
  int drive;  // -1 for a host path
};

// The run's open files, by handle.
open_file handles[handle_count];

int free_handle() {
  for (int handle = first_file_handle; handle < handle_count; ++handle) {
    if (!handles[handle].in_use) return handle;
  }
  return -1;
}

open_file* file_of(int handle) {
  if (handle < first_file_handle || handle >= handle_count || !handles[handle].in_use) return nullptr;
  return &handles[handle];
}

}  // namespace

namespace {

int open_file_at(const char* path, int open_flags, int permission) {
  int handle = free_handle();
  if (handle < 0) return dos_fail(doserr_too_many_open_files, EMFILE);
  drive_target target;
  if (drives_call([&] { return resolve_drive(the_run().drives, path, &target); }) != 0) return -1;
  drive_file* file = target.ops->open_directly(target, path, open_flags);
  if (file == nullptr) {
    drive_place* place = target.ops->locate(target, path);
    if (place == nullptr) return -1;
    if (refuse_open(*place, path, open_flags) == 0) file = place->ops->open(place, open_flags, permission);
    release_place(place);
  }
  if (file == nullptr) return -1;
  handles[handle] = {true, (open_flags & access_mask) != O_RDONLY, file, target.drive};
  return handle;
}

}  // namespace

int _sopen(const char* path, int open_flags, int /*share_flags*/, int permission) {
  errno_keeper keep;
  return changing_call([&] { return open_file_at(path, open_flags, permission); });
}

int _read(int handle, void* buffer, unsigned count) {
  errno_keeper keep;
  open_file* file = file_of(handle);
  if (file == nullptr) return dos_fail(doserr_invalid_handle, EBADF);
  return file->file->ops->read(file->file, buffer, count);
}

int _write(int handle, const void* buffer, unsigned count) {
  errno_keeper keep;
  open_file* file = file_of(handle);
  if (file == nullptr || !file->writable) return dos_fail(doserr_invalid_handle, EBADF);
  // The store going out when full may meet the medium's write fault.
  int stored = drives_call([&] { return file->file->ops->write(file->file, buffer, count); });
  // A full medium that stores part of what was asked fails nothing, so no
  // message of the program's explains it; one that stores nothing fails
  // the write, which the program reports itself.
  if (stored > 0 && static_cast<unsigned>(stored) < count && errno == ENOSPC) {
    drives_tell_full(the_run().drives, file->drive);
  }
  return stored;
}

int _close(int handle) {
  errno_keeper keep;
  open_file* file = file_of(handle);
  if (file == nullptr) return dos_fail(doserr_invalid_handle, EBADF);
  file->in_use = false;
  drive_file* opened = file->file;
  file->file = nullptr;
  return opened->ops->close(opened);
}

void close_all_files() {
  for (int handle = first_file_handle; handle < handle_count; ++handle) {
    if (handles[handle].in_use) _close(handle);
  }
}

void handles_reset() {
  close_all_files();
  for (open_file& entry : handles) entry = {false, false, nullptr, -1};
}

}  // namespace flopgen
