/*
 * Classifies what a drive path leads to and gives the room files would have there.
 * look_at_medium_without_writing starts from a result describing a missing image and passes it by
 * value through look_inside, which reads the boot sector, and refused_writing, which tries the
 * open the run will need. Either one returns it changed or as it came.
 */
#include "platform/check/medium_room.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/drives/open_trouble.h"
#include "platform/fat/fat_boot.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

constexpr long long high_density_bytes = 2880LL * fat_boot_sector_size;
constexpr long long extra_density_bytes = 5760LL * fat_boot_sector_size;

medium_room room_of(const fat_geometry& g) { return {g.cluster_count, g.bytes_per_cluster, g.root_entry_count}; }

// The room of the blank diskette the driver makes at that size.
medium_room room_of_format(long long bytes) {
  fat_geometry g{};
  fat_standard_geometry(bytes, &g);
  return room_of(g);
}

bool all_zero(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Callers ask this only after info_at has found the path, so ENOENT from a later open or read is
// taken as an empty drive, not a missing path.
bool no_diskette(int error) { return error == ENOENT || error == ENXIO || error == ENOMEDIUM || error == ENODEV; }

// Copies the reason into the result, cut to fit, so callers may build it in a local buffer.
medium_look unusable(medium_look look, const char* why) {
  look.kind = medium_unusable;
  std::size_t length = std::min(std::strlen(why), sizeof look.why - 1);
  std::memcpy(look.why, why, length);
  look.why[length] = '\0';
  return look;
}

// The open the run makes, for reading and writing (exclusive for a device,
// as the run holds one), closed at once: what refuses it refuses the run.
medium_look refused_writing(medium_look look, const char* path, const host_file_info& info, bool is_device) {
  int fd = host->open_at(host_cwd, path, host_open_read | host_open_write | (is_device ? host_open_exclusive : 0), 0);
  if (fd >= 0) {
    host->close(fd);
    return look;
  }
  // For a device, the exclusive open above brings out EBUSY; it is answered here, before the
  // general text that blames write protection.
  if (errno == EBUSY) return unusable(look, "is in use: the device is mounted or another program holds it");
  if (no_diskette(errno)) return unusable(look, "cannot be used: no diskette in the drive");
  char why[sizeof look.why];
  _snprintf(why, sizeof why, "is write-protected, so the run cannot write it: %s",
            medium_open_reason(errno, info, true));
  return unusable(look, why);
}

// The boot sector says what the medium holds.
medium_look look_inside(medium_look look, int fd, bool is_device) {
  std::uint8_t boot[fat_boot_sector_size];
  long read = host->read_at(fd, boot, sizeof boot, 0);
  if (read < 0) {
    if (no_diskette(errno)) return unusable(look, "cannot be used: no diskette in the drive");
    char why[160];
    _snprintf(why, sizeof why, "cannot be used: it cannot be read (%s)", std::strerror(errno));
    return unusable(look, why);
  }
  // Comes before the geometry check, which would otherwise turn a blank medium away as holding no
  // volume.
  if (read == static_cast<long>(sizeof boot) && all_zero(boot, sizeof boot)) {
    look.kind = medium_nothing;
    return look;
  }
  fat_geometry g{};
  if (read != static_cast<long>(sizeof boot) || !fat_read_geometry(boot, look.bytes, &g)) {
    // A full sector of zeros has already returned, so this accepts an image whose read came up
    // short with only zeros in it: 100 zero bytes count as nothing to keep.
    if (!is_device && look.bytes <= 2 * high_density_bytes &&
        read >= 0 && all_zero(boot, static_cast<std::size_t>(read))) {
      look.kind = medium_nothing;
      return look;
    }
    return unusable(look, "cannot be used: it holds no FAT12 or FAT16 volume");
  }
  look.kind = medium_volume;
  look.room = room_of(g);
  look.fat_bits = g.fat_bits;
  return look;
}

// Where a missing image is to be made: the run makes no folders.
bool folder_exists(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return true;
  char folder[max_path_length + 1];
  // The root keeps its slash: "/a.img" gives "/", while "img/a.img" gives "img".
  if (_snprintf(folder, sizeof folder, "%.*s", slash == path ? 1 : static_cast<int>(slash - path), path) < 0) {
    return false;
  }
  host_file_info info;
  return host->info_at(host_cwd, folder, true, &info) == 0 && info.kind == host_kind_directory;
}

}  // namespace

medium_room diskette_room() { return room_of_format(high_density_bytes); }

medium_room largest_diskette_room() { return room_of_format(extra_density_bytes); }

medium_look look_at_medium_without_writing(const char* path) {
  // This is already the answer for a missing image. The folder, empty and nothing kinds keep its
  // room; only a volume replaces it with its own.
  medium_look look{medium_to_make, diskette_room(), 0, 12, ""};
  host_file_info info;
  bool under_dev = std::strncmp(path, "/dev/", 5) == 0;
  if (host->info_at(host_cwd, path, true, &info) != 0) {
    if (errno != ENOENT) return unusable(look, "cannot be used: it cannot be looked at");
    if (under_dev) return unusable(look, "cannot be used: no such device");
    return folder_exists(path) ? look : unusable(look, "cannot be used: its folder does not exist");
  }
  if (info.kind == host_kind_directory) {
    look.kind = medium_folder;
    return look;
  }
  // Settled before any read, so an empty file is reported as medium_empty rather than
  // medium_nothing.
  if (info.kind == host_kind_file && info.size == 0 && !under_dev) {
    look.kind = medium_empty;
    return refused_writing(look, path, info, false);
  }
  bool is_device = host_counts_as_device(info.kind);
  // Non-blocking, so that opening a pipe with no writer does not wait.
  int fd = host->open_at(host_cwd, path, host_open_read | host_open_nonblock, 0);
  if (fd < 0) {
    if (no_diskette(errno)) return unusable(look, "cannot be used: no diskette in the drive");
    return unusable(look, medium_open_trouble(errno, info));
  }
  look.bytes = host->size_of(fd);
  look = look_inside(look, fd, is_device);
  host->close(fd);
  // Keeps the reason found by reading, which a refused write open would overwrite.
  if (look.kind == medium_unusable) return look;
  return refused_writing(look, path, info, is_device);
}

}  // namespace flopgen
