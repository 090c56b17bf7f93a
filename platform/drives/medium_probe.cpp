/*
 * Sorts whatever lies at a host path into missing, empty, blank, volume, folder or refused. The
 * probe travels by value from helper to helper, each returning it with more filled in or turned
 * into a refusal. probe_medium starts from fresh_probe and branches on what the path is; a file or
 * device goes through opened, which asks about writing and locks before contents tries a read-only
 * mount. A failed mount ends in probe_unmounted, which is public so that a caller whose own
 * fat_mount failed gets the same verdict.
 */
#include "platform/drives/medium_probe.h"

#include <cerrno>
#include <cstring>

#include "platform/drives/layout_guard.h"
#include "platform/drives/open_trouble.h"
#include "platform/fat/fat_boot.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_services.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_calls.h"
#include "platform/host/host_conventions.h"

namespace flopgen {

namespace {

constexpr long long high_density_bytes = 2880LL * fat_boot_sector_size;
constexpr const char* no_volume = "cannot be used: it holds no FAT12 or FAT16 volume";
constexpr const char* protected_so = "is write-protected, so the run cannot write it: ";

bool under_dev(const char* path) { return std::strncmp(path, "/dev/", 5) == 0; }

// In opened, ENOENT comes after info_at has already found the path, so it is not taken for an
// image still to be made.
bool no_diskette(int error) { return error == ENOENT || error == ENXIO || error == ENOMEDIUM || error == ENODEV; }

medium_room room_of(const fat_geometry& g) { return {g.cluster_count, g.bytes_per_cluster, g.root_entry_count}; }

// Only kind and reason change: a refused probe keeps the sizes and room gathered so far.
medium_probe refused(medium_probe probe, const char* why) {
  probe.kind = medium_refused;
  _snprintf(probe.reason, sizeof probe.reason, "%s", why);
  return probe;
}

medium_probe write_protected(medium_probe probe, const char* why) {
  char reason[sizeof probe.reason];
  _snprintf(reason, sizeof reason, "%s%s", protected_so, why);
  return refused(probe, reason);
}

medium_probe unreadable(medium_probe probe, int error) {
  if (no_diskette(error)) return refused(probe, "cannot be used: no diskette in the drive");
  char why[160];
  _snprintf(why, sizeof why, "cannot be used: it cannot be read (%s)", std::strerror(error));
  return refused(probe, why);
}

// A missing image is made in its folder, which the run never makes.
medium_probe missing(medium_probe probe, const char* path) {
  // A missing name under /dev is an absent device, so it never counts as an image to create.
  if (under_dev(path)) return refused(probe, "cannot be used: no such device");
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return probe;
  char folder[max_path_length + 1];
  // The root keeps its slash: "/a.img" gives length 1 and "/", while "/x/a.img" gives length 2 and
  // "/x".
  int length = slash == path ? 1 : static_cast<int>(slash - path);
  host_file_info info;
  // A negative _snprintf result counts as a folder that does not exist, and stops the test before
  // info_at reads the buffer.
  if (_snprintf(folder, sizeof folder, "%.*s", length, path) < 0 || host->info_at(host_cwd, folder, true, &info) != 0 ||
      info.kind != host_kind_directory) {
    return refused(probe, "cannot be used: its folder does not exist");
  }
  if (host->may_write_at(host_cwd, folder) != 0) return refused(probe, "cannot be used: the image cannot be created");
  return probe;
}

// A folder is a directory drive's root unless emptying it would empty the
// program, its layout or a holder of them.
medium_probe folder(drive_set& drives, medium_probe probe, const char* path) {
  int fd = host->open_at(host_cwd, path, host_open_read | host_open_directory, 0);
  if (fd < 0) {
    char why[96];
    _snprintf(why, sizeof why, "cannot be used: it cannot be opened (%s)", std::strerror(errno));
    return refused(probe, why);
  }
  // The guard judges the opened directory, so it must be asked before the close; closing ahead of
  // the test releases fd on both outcomes.
  const char* refusal = layout_guard_refusal(drives, fd);
  host->close(fd);
  if (refusal != nullptr) return refused(probe, refusal);
  probe.kind = medium_folder;
  return probe;
}

// What the run learns by opening for writing and locking, asked without.
medium_probe writer_facts(medium_probe probe, const char* path, int fd, const host_file_info& info) {
  if (host->may_write_at(host_cwd, path) != 0) {
    char why[320];
    return write_protected(probe, medium_open_reason(errno, info, true, why, sizeof why));
  }
  // Only an answer of exactly 1 refuses, here and for the lock below; any other value lets the
  // probe go on.
  if (probe.is_device && host->device_read_only(fd) == 1) return write_protected(probe, "the diskette refuses writing");
  if (host->locked_elsewhere(fd) == 1) return refused(probe, "is in use by another program");
  return probe;
}

// A sound volume the run would still not write: one longer than its
// medium, or one whose chains the first change would find damaged.
medium_probe volume(medium_probe probe, int fd) {
  std::uint8_t boot[fat_boot_sector_size];
  fat_geometry g{};
  if (host->read_at(fd, boot, sizeof boot, 0) != static_cast<long>(sizeof boot) ||
      !fat_read_geometry(boot, probe.bytes, &g)) {
    return refused(probe, no_volume);
  }
  // Set ahead of the length check, so a volume refused there still reports its own room and FAT
  // width.
  probe.kind = medium_volume;
  probe.room = room_of(g);
  probe.fat_bits = g.fat_bits;
  // The cast makes the product 64 bits wide. With 2,880 sectors of 512 bytes the volume needs
  // 1,474,560 bytes, so an image cut to 1,000,000 is refused.
  if (static_cast<long long>(g.total_sectors) * g.bytes_per_sector > probe.bytes) {
    return write_protected(probe, "the medium is shorter than its volume");
  }
  return probe;
}

// The one place the probe mounts: read-only, and let go unwritten.
medium_probe contents(medium_probe probe, int fd) {
  // An empty regular file passes on to the mount, whose failure lets probe_unmounted call it
  // medium_empty.
  if (probe.bytes == 0 && probe.is_device) return refused(probe, "cannot be used: no diskette in the drive");
  fat_volume* mounted = nullptr;
  fat_refusal refusal;
  if (fat_mount(fd, false, probe.is_device, &mounted, &refusal) != 0) {
    // errno must still be the mount's own, so no call may come between. The size and device flag
    // are handed over because probe_unmounted starts from a fresh probe.
    return probe_unmounted(fd, probe.is_device, probe.bytes, errno, refusal);
  }
  char damage[sizeof probe.reason];
  bool damaged = fat_damage_notice(mounted, damage, sizeof damage);
  // The damage text is copied out before this, since it is asked of the mounted volume. fd has to
  // stay open: volume reads the boot sector from it and opened closes it.
  fat_unmount_keeping_medium(mounted);
  if (damaged) return refused(probe, damage);
  return volume(probe, fd);
}

medium_probe opened(medium_probe probe, const char* path, const host_file_info& info) {
  probe.is_device = host_counts_as_device(info.kind);
  // Exclusive, as the run holds a device: a mounted one refuses it.
  int flags = host_open_read | host_open_nonblock | (probe.is_device ? host_open_exclusive : 0);
  int fd = host->open_at(host_cwd, path, flags, 0);
  if (fd < 0) {
    if (errno == EBUSY) return refused(probe, "is in use: the device is mounted or another program holds it");
    if (no_diskette(errno)) return refused(probe, "cannot be used: no diskette in the drive");
    char why[sizeof probe.reason];
    return refused(probe, medium_open_trouble(errno, info, why, sizeof why));
  }
  probe = writer_facts(probe, path, fd, info);
  // Until contents decides, kind still holds fresh_probe's medium_missing, so the test is for a
  // refusal and not for success.
  if (probe.kind != medium_refused) {
    probe.bytes = host->size_of(fd);
    probe = contents(probe, fd);
  }
  host->close(fd);
  return probe;
}

medium_probe fresh_probe() {
  medium_probe probe{};
  probe.kind = medium_missing;
  probe.blank_bytes = high_density_bytes;
  probe.fat_bits = 12;
  probe.room = blank_diskette_room(high_density_bytes);
  return probe;
}

}  // namespace

medium_room blank_diskette_room(long long bytes) {
  fat_geometry g{};
  fat_standard_geometry(bytes, &g);
  return room_of(g);
}

// Megabytes here are thousands of KiB, as on the labels: 1,474,560 bytes are 1440 KiB and give
// "1.44 MB", while 737,280 stay below 1000 and give "720 KB".
void name_diskette_size(long long bytes, char* text, std::size_t size) {
  long long kilobytes = bytes / 1024;
  if (kilobytes < 1000) {
    _snprintf(text, size, "%lld KB", kilobytes);
  } else {
    _snprintf(text, size, "%g MB", static_cast<double>(kilobytes) / 1000);
  }
}

medium_probe probe_unmounted(int fd, bool is_device, long long bytes, int mount_error, const fat_refusal& refusal) {
  medium_probe probe = fresh_probe();
  probe.is_device = is_device;
  probe.bytes = bytes;
  // EINVAL is taken as a medium without a usable volume, which may yet be blank; any other error
  // is reported as a failure to read.
  if (mount_error != EINVAL) return unreadable(probe, mount_error);
  if (!fat_holds_nothing({fd, is_device, false, bytes})) {
    if (refusal.why[0] == '\0') return refused(probe, no_volume);
    char why[sizeof probe.reason];
    _snprintf(why, sizeof why, "cannot be used: %s", refusal.why);
    return refused(probe, why);
  }
  fat_geometry g{};
  probe.kind = bytes == 0 ? medium_empty : medium_blank;
  // A blank keeps its size only if fat_standard_geometry knows it; an empty file or an odd size
  // gets the 1.44 MB layout. blank_diskette_room relies on this, as it does not check the size
  // itself.
  probe.blank_bytes = bytes != 0 && fat_standard_geometry(bytes, &g) ? bytes : high_density_bytes;
  probe.room = blank_diskette_room(probe.blank_bytes);
  _snprintf(probe.reason, sizeof probe.reason, "%s", no_volume);
  return probe;
}

medium_probe probe_medium(drive_set& drives, const char* path) {
  medium_probe probe = fresh_probe();
  host_file_info info;
  if (host->info_at(host_cwd, path, true, &info) != 0) {
    // Only ENOENT means there is nothing there; after any other error something may exist, so no
    // new image is offered.
    if (errno != ENOENT) return refused(probe, "cannot be used: it cannot be looked at");
    return missing(probe, path);
  }
  if (info.kind == host_kind_directory) return folder(drives, probe, path);
  return opened(probe, path, info);
}

}  // namespace flopgen
