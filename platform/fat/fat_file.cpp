#include "platform/fat/fat_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fat/fat_accounting.h"
#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_directory.h"
#include "platform/fat/fat_entries.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_store.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

std::uint32_t cluster_bytes(const fat_file* file) { return file->volume->geometry.bytes_per_cluster; }

std::uint32_t cluster_at(fat_file* file, std::uint32_t index) {
  return fat_chain_at(file->volume, file->entry.first_cluster, file->cluster_total, index, &file->cursor);
}

// Counts the chain as far as it goes; a loop ends it at the volume's size.
void measure_chain(fat_file* file) {
  fat_volume* volume = file->volume;
  file->cluster_total = 0;
  file->last_cluster = 0;
  std::uint32_t cluster = file->entry.first_cluster;
  while (fat_cluster_valid(volume, cluster) && fat_get(volume, cluster) != 0 &&
         !fat_is_directory_cluster(volume, cluster) && file->cluster_total < volume->geometry.cluster_count) {
    file->last_cluster = cluster;
    file->cluster_total += 1;
    cluster = fat_next(volume, cluster);
  }
  if (file->cluster_total == 0) file->entry.first_cluster = 0;
}

// Adds clusters until the chain holds wanted of them, or the medium is full.
void grow_chain(fat_file* file, std::uint32_t wanted) {
  // Clusters this handle added are its own; the chain it opened may not be.
  bool on_opened_chain = file->cluster_total > 0 && file->cluster_total <= file->opened_total;
  if (file->cluster_total < wanted && on_opened_chain &&
      fat_chain_is_shared(file->volume, file->entry.first_cluster, file->cluster_total)) {
    return;
  }
  if (file->cluster_total >= wanted) return;
  std::uint32_t first = 0, last = 0;
  std::uint32_t added =
      fat_allocate_fresh_run(file->volume, file->last_cluster, wanted - file->cluster_total, &first, &last);
  if (added == 0) return;
  if (file->last_cluster == 0) file->entry.first_cluster = first;
  file->last_cluster = last;
  file->cluster_total += added;
}

// The bytes from start on that lie in adjacent clusters, up to count.
std::uint32_t run_length(fat_file* file, std::uint32_t start, std::uint32_t count, std::uint32_t* first_cluster) {
  std::uint32_t size = cluster_bytes(file);
  std::uint32_t index = start / size;
  std::uint32_t cluster = cluster_at(file, index);
  *first_cluster = cluster;
  if (cluster == 0) return 0;
  std::uint32_t covered = std::min(count, size - start % size);
  while (covered < count) {
    std::uint32_t next = cluster_at(file, index + 1);
    if (next != cluster + 1) break;
    cluster = next;
    index += 1;
    covered += std::min(count - covered, size);
  }
  return covered;
}

// The chain is allocated a block ahead of the data, so a write that fails
// part-way leaves clusters past the size. They are cut off here and freed
// after the entry that no longer reaches them is written.
void fit_chain_to_size(fat_file* file) {
  std::uint32_t size = cluster_bytes(file);
  std::uint64_t room = std::uint64_t{file->cluster_total} * size;
  if (file->entry.size > room) file->entry.size = static_cast<std::uint32_t>(room);
  std::uint32_t needed = static_cast<std::uint32_t>((std::uint64_t{file->entry.size} + size - 1) / size);
  if (needed >= file->cluster_total) return;
  std::uint32_t dropped = file->entry.first_cluster;
  std::uint32_t kept_last = 0;
  if (needed > 0) {
    kept_last = cluster_at(file, needed - 1);
    if (kept_last == 0) return;
    dropped = fat_next(file->volume, kept_last);
    if (fat_set(file->volume, kept_last, fat_end_of_chain) != 0) return;
    file->volume->table_first = true;
  } else {
    file->entry.first_cluster = 0;
  }
  fat_free_chain_later(file->volume, dropped, false);
  file->cluster_total = needed;
  file->last_cluster = kept_last;
  file->cursor = {};
}

// The clusters this handle added, past what the entry had when opened.
std::uint32_t first_added_cluster(fat_file* file) {
  if (file->opened_total == 0) return file->entry.first_cluster;
  std::uint32_t last_opened = cluster_at(file, file->opened_total - 1);
  return last_opened == 0 || file->cluster_total == file->opened_total ? 0 : fat_next(file->volume, last_opened);
}

}  // namespace

int fat_file_open(const fat_location& location, bool writable, bool append, fat_file* file) {
  *file = {};
  file->volume = location.parent.volume;
  file->directory_cluster = location.parent.first_cluster;
  file->entry = location.entry;
  file->writable = writable;
  file->append = append;
  measure_chain(file);
  file->opened_total = file->cluster_total;
  return 0;
}

int fat_file_read(fat_file* file, void* buffer, std::uint32_t count) {
  std::uint8_t* bytes = static_cast<std::uint8_t*>(buffer);
  std::uint32_t available = file->entry.size > file->position ? file->entry.size - file->position : 0;
  count = std::min(count, available);
  std::uint32_t done = 0;
  while (done < count) {
    std::uint32_t cluster = 0;
    std::uint32_t length = run_length(file, file->position, count - done, &cluster);
    if (length == 0) break;  // the chain ends before the size says
    if (fat_store_read(file->volume, cluster, file->position % cluster_bytes(file), bytes + done, length) != 0) {
      if (done > 0) break;
      errno = EIO;
      return -1;
    }
    done += length;
    file->position += length;
  }
  return static_cast<int>(done);
}

int fat_file_write(fat_file* file, const void* buffer, std::uint32_t count) {
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t size = cluster_bytes(file);
  if (file->append) file->position = file->entry.size;
  std::uint64_t end = std::uint64_t{file->position} + count;
  if (end > 0xFFFFFFFFULL) end = 0xFFFFFFFFULL;
  grow_chain(file, static_cast<std::uint32_t>((end + size - 1) / size));
  std::uint64_t room = std::uint64_t{file->cluster_total} * size;
  std::uint32_t storable = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, room) - std::min<std::uint64_t>(file->position, room));
  if (storable == 0 && count > 0) {
    errno = ENOSPC;
    return -1;
  }
  std::uint32_t done = 0;
  while (done < storable) {
    std::uint32_t cluster = 0;
    std::uint32_t length = run_length(file, file->position, storable - done, &cluster);
    if (length == 0) break;
    std::uint32_t first_sector = fat_cluster_first_sector(file->volume, cluster);
    fat_forget_sectors(file->volume, first_sector, (file->position % size + length + size - 1) / size * file->volume->geometry.sectors_per_cluster);
    if (fat_store_write(file->volume, cluster, file->position % size, bytes + done, length) != 0) {
      if (done > 0) break;
      errno = EIO;
      return -1;
    }
    done += length;
    file->position += length;
    file->changed = true;
  }
  file->entry.size = std::max(file->entry.size, file->position);
  // A short count says why, as a failed write does: no room, or the medium.
  if (done < count) errno = done < storable ? EIO : ENOSPC;
  return static_cast<int>(done);
}

int fat_file_close(fat_file* file) {
  // A write that failed before storing a byte may still have grown the chain.
  if (!file->changed && file->cluster_total == file->opened_total) return 0;
  fat_directory directory;
  fat_volume* volume = file->volume;
  bool known = fat_open_directory(volume, file->directory_cluster, &directory);
  std::uint32_t sector = 0;
  bool failed = false;
  std::uint8_t* raw = known ? fat_slot(&directory, file->entry.slot, &sector, &failed) : nullptr;
  // Removed while open: what it added goes back rather than be named by a
  // stale entry; the removal let go of the rest.
  if (raw == nullptr || std::memcmp(raw + fat_entry_name.offset, file->entry.raw_name, fat_entry_name.size) != 0) {
    fat_free_chain_later(volume, first_added_cluster(file), false);
    return 0;
  }
  fit_chain_to_size(file);
  if (file->changed) {
    fat_stamp_now(volume, &file->entry.date, &file->entry.time);
    file->entry.attributes |= fat_attribute_archive;
  }
  // The entry reaches the medium at the next flush, once, with its date.
  return fat_store_entry(&directory, file->entry);
}

}  // namespace flopgen
