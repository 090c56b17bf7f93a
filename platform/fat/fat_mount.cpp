// Taking a medium into use and letting it go.
#include "platform/fat/fat_services.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/fat/fat_boot.h"
#include "platform/fat/fat_cache.h"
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

// The boot sector as read, so a label change does not read it again; a
// larger sector is left to be read whole when used.
void keep_boot_sector(fat_volume* volume, const std::uint8_t* boot) {
  if (volume->geometry.bytes_per_sector != fat_boot_sector_size) return;
  fat_cached_sector cached{};
  cached.bytes = std::make_unique<std::uint8_t[]>(fat_boot_sector_size);
  std::memcpy(cached.bytes.get(), boot, fat_boot_sector_size);
  volume->cache.emplace(0, std::move(cached));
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
  std::uint8_t boot[fat_boot_sector_size];
  long n = medium_bytes >= fat_boot_sector_size ? fat_read_medium(fd, is_device, boot, fat_boot_sector_size, 0) : 0;
  if (n < 0) return -1;
  fat_geometry geometry;
  if (n != fat_boot_sector_size || !fat_read_geometry(boot, medium_bytes, &geometry)) {
    errno = EINVAL;
    return -1;
  }
  fat_volume* volume = new fat_volume{};
  volume->fixed_time = fat_clock_time;
  volume->fd = fd;
  volume->geometry = geometry;
  volume->is_device = is_device;
  // Nothing is written past the end of a medium shorter than its volume.
  long long volume_bytes = static_cast<long long>(geometry.total_sectors) * geometry.bytes_per_sector;
  volume->writable = writable && medium_bytes >= volume_bytes;
  keep_boot_sector(volume, boot);
  if (is_device) read_system_area(volume);
  read_table_starts(volume);
  volume->repair.copies_differ = -1;
  if (fat_check_tables(volume, refusal) != 0) {
    delete volume;
    return -1;
  }
  if (is_device && volume->repair.copies_differ < 0) fat_compare_cached_copies(volume);
  forget_later_copies(volume);
  volume->next_free_hint = 2;
  *mounted = volume;
  return 0;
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

}  // namespace flopgen
