// Drives see an image file as a block device, as /dev/sdb would be, over
// whatever host table is in force (the fault table's faults still apply).
#pragma once

#include <string>

#include "platform/host/host_calls.h"

namespace flopgen_test {

struct image_as_device {
  static inline const flopgen::host_call_table* beneath = nullptr;
  static inline std::string device_name;
  flopgen::host_call_table table;

  static int info_with_device(int dir_fd, const char* name, bool follow, flopgen::host_file_info* info) {
    int result = beneath->info_at(dir_fd, name, follow, info);
    if (result == 0 && !device_name.empty() && device_name == name) info->kind = flopgen::host_kind_other;
    return result;
  }

  // An empty image leaves the image a file.
  explicit image_as_device(const std::string& image) {
    beneath = flopgen::host;
    device_name = image;
    table = *beneath;
    table.info_at = info_with_device;
    flopgen::host = &table;
  }
  ~image_as_device() { flopgen::host = beneath; }
  image_as_device(const image_as_device&) = delete;
  image_as_device& operator=(const image_as_device&) = delete;
};

}  // namespace flopgen_test
