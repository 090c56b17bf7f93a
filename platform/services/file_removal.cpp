// Attributes and removal of entries on drives.
#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/drives/drive_ops.h"

namespace flopgen {

namespace {

int on_drive_of(const char* path, int (*act)(const drive_ops&, const drive_target&, const char*, int), int value) {
  errno_keeper keep;
  drive_target target;
  if (resolve_drive(path, &target) != 0) return -1;
  return act(*target.ops, target, path, value);
}

int set_attributes(const drive_ops& ops, const drive_target& target, const char* path, int permission) {
  return ops.set_attributes(target, path, permission);
}

int remove_file(const drive_ops& ops, const drive_target& target, const char* path, int) {
  return ops.remove_file(target, path);
}

int remove_directory(const drive_ops& ops, const drive_target& target, const char* path, int) {
  return ops.remove_directory(target, path);
}

}  // namespace

int _chmod(const char* path, int permission) { return on_drive_of(path, set_attributes, permission); }

int remove(const char* path) { return on_drive_of(path, remove_file, 0); }

int _rmdir(const char* path) { return on_drive_of(path, remove_directory, 0); }

}  // namespace flopgen
