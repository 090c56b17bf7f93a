// Taking a medium into use and letting it go.
#include "platform/fat/fat_services.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/fat/fat_accounting.h"
#include "platform/fat/fat_boot.h"
#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_held_area.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_name_index.h"
#include "platform/fat/fat_path.h"
#include "platform/fat/fat_sanity.h"
#include "platform/fat/fat_survey.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// A diskette's system area (33 sectors on 1.44 MB, 45 on 2.88 MB) and no
// more: a hard disk's tables are read as used.
constexpr std::uint32_t system_area_read_limit = 128;

// How much a device's first read takes: the boot sector with the system
// area a standard diskette of its size has, so the tables and the root
// come in the same request and not a turn later. Other media read the
// boot sector alone.
std::uint32_t first_read_sectors(bool is_device, long long medium_bytes) {
  fat_geometry standard{};
  if (!is_device || !fat_standard_geometry(medium_bytes, &standard)) return 1;
  return std::min(standard.data_first_sector, system_area_read_limit);
}

// The boot sector, and what came with it: one request. A medium that
// fails the longer read (a bad sector in its tables) is read for its boot
// sector alone, as the tables' own checks then find them.
long read_first_sectors(int fd, bool is_device, long long medium_bytes, std::vector<std::uint8_t>* bytes) {
  std::uint32_t sectors = first_read_sectors(is_device, medium_bytes);
  if (medium_bytes < static_cast<long long>(sectors) * fat_boot_sector_size) sectors = 1;
  bytes->assign(static_cast<std::size_t>(sectors) * fat_boot_sector_size, 0);
  long n = fat_read_medium(fd, is_device, bytes->data(), bytes->size(), 0);
  if (n >= 0 || sectors == 1 || errno != EIO) return n;
  bytes->resize(fat_boot_sector_size);
  return fat_read_medium(fd, is_device, bytes->data(), bytes->size(), 0);
}

// The boot sector as read, and the system area's sectors read with it,
// so neither is read again; a larger sector is left to be read whole when
// used. Past the system area lie files, which the cache must not hold.
void keep_first_sectors(fat_volume* volume, const std::uint8_t* bytes, long count) {
  const fat_geometry& g = volume->geometry;
  if (g.bytes_per_sector != fat_boot_sector_size) return;
  std::uint32_t sectors = static_cast<std::uint32_t>(count / fat_boot_sector_size);
  sectors = std::min(sectors, g.data_first_sector);
  for (std::uint32_t sector = 0; sector < sectors; ++sector) {
    fat_keep_sector(volume, sector, bytes + static_cast<std::size_t>(sector) * fat_boot_sector_size);
  }
}

// What the mount checks look at: the first sectors of the first FAT and of
// the root. Read ahead, so a failed read is retried sector by sector.
void read_table_starts(fat_volume* volume) {
  const fat_geometry& g = volume->geometry;
  fat_read_ahead(volume, g.reserved_sectors, 1);
  fat_read_ahead(volume, g.root_first_sector, std::min<std::uint32_t>(g.root_sector_count, 1));
}

// A diskette's tables and root in one request, the head already there:
// read piece by piece, each would wait for its sector to come round.
void read_system_area(fat_volume* volume) {
  const fat_geometry& g = volume->geometry;
  if (g.data_first_sector <= system_area_read_limit) fat_read_ahead(volume, 1, g.data_first_sector - 1);
}

// Later FAT copies are only ever written, each as the first: none is kept
// where a copy the medium no longer holds could be read.
void forget_later_copies(fat_volume* volume) {
  const fat_geometry& g = volume->geometry;
  for (std::uint32_t copy = 1; copy < g.fat_count; ++copy) {
    fat_forget_sectors(volume, g.reserved_sectors + copy * g.sectors_per_fat, g.sectors_per_fat);
  }
}

bool same_geometry(const fat_geometry& a, const fat_geometry& b) {
  return a.bytes_per_sector == b.bytes_per_sector && a.sectors_per_cluster == b.sectors_per_cluster &&
         a.reserved_sectors == b.reserved_sectors && a.fat_count == b.fat_count &&
         a.root_entry_count == b.root_entry_count && a.total_sectors == b.total_sectors &&
         a.sectors_per_fat == b.sectors_per_fat && a.media == b.media && a.fat_bits == b.fat_bits &&
         a.unit_sectors == b.unit_sectors;
}

// Whether what a command handed the volume may have written is the boot
// sector and the root alone. It may mend what the first change mends, in
// the FAT too: so the stock is taken of the volume as the command found
// it (the cache holds the FAT and the root as they were), and one with
// anything due is read afresh whole.
bool only_label_may_have_changed(fat_volume* volume) {
  if (!volume->writable || volume->damaged || volume->write_failed || volume->open_files != 0) return false;
  if (fat_pending_bytes(volume) != 0) return false;
  fat_need_accounting(volume);
  return !volume->damaged && !volume->repair.due;
}

bool is_label_entry(const std::uint8_t* raw) {
  return raw[0] != fat_end_of_directory && raw[0] != fat_deleted && !fat_is_long_piece(raw) &&
         (raw[fat_entry_attributes.offset] & fat_attribute_label) != 0;
}

bool holds_nothing(const std::uint8_t* raw) { return raw[0] == fat_end_of_directory || raw[0] == fat_deleted; }

// A label may take a free slot or a label's, and leave a label's free: a
// root changed in any other slot was written by more than a label, whose
// clusters the FAT kept here knows nothing of.
bool root_changed_as_a_label_changes(fat_volume* volume, const std::vector<std::uint8_t>& before) {
  const fat_geometry& g = volume->geometry;
  for (std::uint32_t index = 0; index < g.root_sector_count; ++index) {
    const std::uint8_t* now = fat_sector(volume, g.root_first_sector + index);
    if (now == nullptr) return false;
    const std::uint8_t* was = before.data() + static_cast<std::size_t>(index) * g.bytes_per_sector;
    for (std::uint32_t at = 0; at < g.bytes_per_sector; at += fat_entry_size) {
      if (std::memcmp(now + at, was + at, fat_entry_size) == 0) continue;
      bool old_fits = holds_nothing(was + at) || is_label_entry(was + at);
      bool new_fits = holds_nothing(now + at) || is_label_entry(now + at);
      if (!old_fits || !new_fits) return false;
    }
  }
  return true;
}

// The root as the cache holds it, sector after sector; empty when a
// sector of it is not there to compare.
std::vector<std::uint8_t> root_as_held(fat_volume* volume) {
  const fat_geometry& g = volume->geometry;
  // Sectors past the root's end were never needed: they come in a few
  // large reads, not one request each.
  fat_read_ahead(volume, g.root_first_sector, g.root_sector_count);
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t index = 0; index < g.root_sector_count; ++index) {
    const std::uint8_t* sector = fat_sector(volume, g.root_first_sector + index);
    if (sector == nullptr) return {};
    bytes.insert(bytes.end(), sector, sector + g.bytes_per_sector);
  }
  return bytes;
}

// A copy returned for this very volume, with what a label changes in it.
bool returned_by_label(const fat_volume* volume, const fat_held_area& returned) {
  const fat_geometry& g = volume->geometry;
  if (!fat_held_area_is_of(volume, returned) || !returned.present[0]) return false;
  for (std::uint32_t index = 0; index < g.root_sector_count; ++index) {
    if (!returned.present[g.root_first_sector + index]) return false;
  }
  return true;
}

void keep_returned_sectors(fat_volume* volume, const fat_held_area& returned) {
  const fat_geometry& g = volume->geometry;
  auto slot = [&](std::uint32_t sector) { return returned.bytes.data() + static_cast<std::size_t>(sector) * returned.sector_bytes; };
  fat_keep_sector(volume, 0, slot(0));
  for (std::uint32_t index = 0; index < g.root_sector_count; ++index) {
    fat_keep_sector(volume, g.root_first_sector + index, slot(g.root_first_sector + index));
  }
}

}  // namespace

int fat_remount_after_child(fat_volume* volume, const fat_held_area* returned) {
  if (!only_label_may_have_changed(volume)) return 1;
  const fat_geometry& g = volume->geometry;
  std::vector<std::uint8_t> root_before = root_as_held(volume);
  if (root_before.empty()) return 1;
  fat_forget_sectors(volume, 0, 1);
  fat_forget_sectors(volume, g.root_first_sector, g.root_sector_count);
  if (volume->name_indexes) volume->name_indexes->by_directory.erase(0);
  if (returned != nullptr && returned_by_label(volume, *returned)) keep_returned_sectors(volume, *returned);
  // The root before the boot sector: a label's last write is the boot
  // sector, and the root then comes under the head first.
  fat_read_ahead(volume, g.root_first_sector, g.root_sector_count);
  if (!root_changed_as_a_label_changes(volume, root_before)) return 1;
  const std::uint8_t* boot = fat_sector(volume, 0);
  fat_geometry now{};
  // A command that laid the volume out anew leaves nothing worth keeping.
  if (boot == nullptr || !fat_read_geometry(boot, host->size_of(volume->fd), &now) || !same_geometry(now, g)) return 1;
  return 0;
}

namespace {

// The sectors of the system area a handed copy holds, taken as read.
void keep_held_sectors(fat_volume* volume, const fat_held_area& held) {
  const fat_geometry& g = volume->geometry;
  if (held.sector_bytes != g.bytes_per_sector) return;
  std::uint32_t count = std::min(held.sector_count, g.data_first_sector);
  for (std::uint32_t sector = 0; sector < count; ++sector) {
    if (held.present[sector]) fat_keep_sector(volume, sector, held.bytes.data() + static_cast<std::size_t>(sector) * held.sector_bytes);
  }
}

// first: the boot sector and what was read with it (n bytes), or the
// boot sector of a handed copy, which then gives the rest it holds.
int mount_volume(int fd, bool writable, bool is_device, const std::uint8_t* first, long n, const fat_held_area* held,
                 fat_volume** mounted, fat_refusal* refusal) {
  long long medium_bytes = host->size_of(fd);
  fat_geometry geometry;
  if (n < fat_boot_sector_size || !fat_read_geometry(first, medium_bytes, &geometry)) {
    errno = EINVAL;
    return -1;
  }
  fat_volume* volume = new fat_volume{};
  volume->fixed_time = fat_clock_time;
  volume->fd = fd;
  volume->geometry = geometry;
  volume->is_device = is_device;
  volume->serial = get_field(first, fat_boot_volume_serial);
  // Nothing is written past the end of a medium shorter than its volume.
  long long volume_bytes = static_cast<long long>(geometry.total_sectors) * geometry.bytes_per_sector;
  volume->writable = writable && medium_bytes >= volume_bytes;
  if (held != nullptr) {
    keep_held_sectors(volume, *held);
  } else {
    keep_first_sectors(volume, first, n);
  }
  if (is_device) read_system_area(volume);
  read_table_starts(volume);
  volume->repair.copies_differ = -1;
  if (fat_check_tables(volume, refusal) != 0) {
    delete volume;
    return -1;
  }
  // A copy handed with the medium holds the later FAT copies as read too.
  if ((is_device || held != nullptr) && volume->repair.copies_differ < 0) fat_compare_cached_copies(volume);
  forget_later_copies(volume);
  volume->next_free_hint = 2;
  *mounted = volume;
  return 0;
}

}  // namespace

int fat_mount(int fd, bool writable, bool is_device, fat_volume** mounted, fat_refusal* refusal) {
  fat_refusal unasked;
  if (refusal == nullptr) refusal = &unasked;
  refusal->why[0] = '\0';
  long long medium_bytes = host->size_of(fd);
  // A drive with no diskette in it shows as a device that holds nothing.
  if (is_device && medium_bytes == 0) {
    errno = ENOMEDIUM;
    return -1;
  }
  std::vector<std::uint8_t> first;
  long n = medium_bytes >= fat_boot_sector_size ? read_first_sectors(fd, is_device, medium_bytes, &first) : 0;
  if (n < 0) return -1;
  return mount_volume(fd, writable, is_device, first.data(), n, nullptr, mounted, refusal);
}

int fat_mount_from_held(int fd, bool writable, bool is_device, const fat_held_area& held, fat_volume** mounted,
                        fat_refusal* refusal) {
  fat_refusal unasked;
  if (refusal == nullptr) refusal = &unasked;
  refusal->why[0] = '\0';
  long n = static_cast<long>(std::min<std::size_t>(held.bytes.size(), held.sector_bytes));
  return mount_volume(fd, writable, is_device, held.bytes.data(), n, &held, mounted, refusal);
}

void fat_set_verify(fat_volume* volume, bool verify) { volume->verify = verify; }

void fat_set_unseen(fat_volume* volume, bool unseen) {
  volume->unseen = unseen;
  // Seen only once its one sync is done: nothing written before is pending.
  if (!unseen) volume->unsynced = false;
}

void fat_set_fixed_time(fat_volume* volume, long long seconds) { volume->fixed_time = seconds; }

void fat_set_news_teller(fat_volume* volume, fat_news_teller teller, void* context) {
  volume->teller = teller;
  volume->teller_context = context;
}

void fat_set_write_watcher(fat_volume* volume, fat_write_watcher watcher, void* context) {
  volume->watcher = watcher;
  volume->watcher_context = context;
}

void fat_take_unsynced_writes(fat_volume* volume) { volume->unsynced = true; }

int fat_unmount_keeping_medium(fat_volume* volume) {
  int result = fat_flush(volume);
  delete volume;
  return result;
}

int fat_unmount(fat_volume* volume) {
  int fd = volume->fd;
  int result = fat_unmount_keeping_medium(volume);
  // Some hosts report a lost write-back only at the close.
  if (host->close(fd) != 0) {
    errno = EIO;
    result = -1;
  }
  return result;
}

void fat_unmount_unwritten(fat_volume* volume) { delete volume; }

int fat_release(fat_volume* volume) {
  if (volume->open_files == 0) return fat_unmount(volume);
  volume->detached = true;
  return fat_flush(volume);
}

bool fat_medium_still_holds(const fat_volume* volume) {
  std::uint8_t boot[fat_boot_sector_size];
  long n = fat_read_medium(volume->fd, volume->is_device, boot, sizeof boot, 0);
  if (n != static_cast<long>(sizeof boot)) return false;
  if (get_field(boot, fat_boot_volume_serial) == volume->serial) return true;
  for (std::uint8_t byte : boot) {
    if (byte != 0) return false;
  }
  return true;
}

}  // namespace flopgen
