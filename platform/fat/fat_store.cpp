// The store of file data not yet written: a diskette's files collect here
// and reach the medium as a few large writes, ahead of the FAT.
#include "platform/fat/fat_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

std::uint32_t cluster_size(const fat_volume* volume) { return volume->geometry.bytes_per_cluster; }

std::uint8_t* slot_bytes(fat_volume* volume, std::uint32_t slot) {
  return volume->store.arena.get() + static_cast<std::size_t>(slot) * cluster_size(volume);
}

bool take_fresh_mark(fat_volume* volume, std::uint32_t cluster) {
  std::vector<bool>& fresh = volume->store.fresh;
  if (cluster >= fresh.size() || !fresh[cluster]) return false;
  fresh[cluster] = false;
  return true;
}

// The stored bytes of cluster, or null when the store does not hold it.
std::uint8_t* stored(fat_volume* volume, std::uint32_t cluster) {
  const std::vector<std::uint32_t>& slots = volume->store.slot_of_cluster;
  if (cluster >= slots.size() || slots[cluster] == fat_no_slot) return nullptr;
  return slot_bytes(volume, slots[cluster]);
}

void take_arena(fat_volume* volume) {
  fat_data_store& store = volume->store;
  store.slot_count = std::max<std::uint32_t>(1, fat_store_bytes / cluster_size(volume));
  // Not zeroed: the pages cost nothing until a diskette's data fills them.
  store.arena.reset(new std::uint8_t[static_cast<std::size_t>(store.slot_count) * cluster_size(volume)]);
  store.slot_of_cluster.assign(volume->geometry.cluster_count + 2, fat_no_slot);
  store.cluster_of_slot.assign(store.slot_count, 0);
}

// A slot for cluster, holding what the cluster holds now outside the bytes
// [from, to) the caller is about to write; null (errno set) when it cannot
// be had.
std::uint8_t* slot_for(fat_volume* volume, std::uint32_t cluster, std::uint32_t from, std::uint32_t to) {
  std::uint8_t* known = stored(volume, cluster);
  if (known != nullptr) return known;
  fat_data_store& store = volume->store;
  if (store.arena == nullptr) take_arena(volume);
  if (cluster >= store.slot_of_cluster.size()) {
    errno = EIO;
    return nullptr;
  }
  if (store.used_slots == store.slot_count && fat_store_write_out(volume) != 0) return nullptr;
  std::uint8_t* bytes = slot_bytes(volume, store.used_slots);
  std::uint32_t size = cluster_size(volume);
  if (take_fresh_mark(volume, cluster)) {
    std::memset(bytes, 0, from);
    std::memset(bytes + to, 0, size - to);
  } else if ((from > 0 || to < size) && fat_read_bytes(volume, fat_cluster_offset(volume, cluster), bytes, size) != 0) {
    return nullptr;
  }
  store.slot_of_cluster[cluster] = store.used_slots;
  store.cluster_of_slot[store.used_slots] = cluster;
  store.used_slots += 1;
  return bytes;
}

int fail_write_out(fat_volume* volume) {
  volume->write_failed = true;
  errno = EIO;
  return -1;
}

}  // namespace

void fat_store_mark_fresh(fat_volume* volume, std::uint32_t cluster) {
  std::vector<bool>& fresh = volume->store.fresh;
  if (fresh.size() < volume->geometry.cluster_count + 2) fresh.resize(volume->geometry.cluster_count + 2, false);
  if (cluster < fresh.size()) fresh[cluster] = true;
}

int fat_store_write(fat_volume* volume, std::uint32_t cluster, std::uint32_t offset, const std::uint8_t* bytes,
                    std::uint32_t count) {
  std::uint32_t size = cluster_size(volume);
  while (count > 0) {
    std::uint32_t piece = std::min(count, size - offset);
    std::uint8_t* slot = slot_for(volume, cluster, offset, offset + piece);
    if (slot == nullptr) {
      errno = EIO;
      return -1;
    }
    std::memcpy(slot + offset, bytes, piece);
    bytes += piece;
    count -= piece;
    offset = 0;
    cluster += 1;
  }
  return 0;
}

int fat_store_read(fat_volume* volume, std::uint32_t cluster, std::uint32_t offset, std::uint8_t* bytes,
                   std::uint32_t count) {
  std::uint32_t size = cluster_size(volume);
  // Clusters the store lacks are read from the medium in one piece.
  long long medium_from = 0;
  std::uint8_t* medium_into = nullptr;
  std::uint32_t medium_count = 0;
  while (count > 0) {
    std::uint32_t piece = std::min(count, size - offset);
    const std::uint8_t* known = stored(volume, cluster);
    if (known != nullptr) {
      if (medium_count > 0 && fat_read_bytes(volume, medium_from, medium_into, medium_count) != 0) return -1;
      medium_count = 0;
      std::memcpy(bytes, known + offset, piece);
    } else {
      if (medium_count == 0) {
        medium_from = fat_cluster_offset(volume, cluster) + offset;
        medium_into = bytes;
      }
      medium_count += piece;
    }
    bytes += piece;
    count -= piece;
    offset = 0;
    cluster += 1;
  }
  return medium_count > 0 ? fat_read_bytes(volume, medium_from, medium_into, medium_count) : 0;
}

namespace {

// Adjacent slots holding adjacent clusters: what one write can take.
struct stored_run {
  std::uint32_t first_slot;
  std::uint32_t count;
  std::uint32_t cluster;
};

// Slots are taken in the order files are written, which on a diskette
// filled in order is the clusters' order too; the runs come by cluster,
// so a device's head only moves on.
std::vector<stored_run> stored_runs(const fat_data_store& store) {
  std::vector<stored_run> runs;
  for (std::uint32_t first = 0, next = 0; first < store.used_slots; first = next) {
    std::uint32_t cluster = store.cluster_of_slot[first];
    for (next = first + 1; next < store.used_slots && store.cluster_of_slot[next] == cluster + (next - first); ++next) {
    }
    runs.push_back({first, next - first, cluster});
  }
  std::sort(runs.begin(), runs.end(), [](const stored_run& a, const stored_run& b) { return a.cluster < b.cluster; });
  return runs;
}

int write_clusters(fat_volume* volume, const stored_run& run, std::uint32_t skip, std::uint32_t count) {
  return fat_write_bytes(volume, fat_cluster_offset(volume, run.cluster + skip), slot_bytes(volume, run.first_slot + skip),
                         count * cluster_size(volume));
}

// The clusters of run that lie in writing units the run fills; a unit's
// sectors outside the data area count as filled, as nothing else is
// written there with the data.
void finished_part(const fat_volume* volume, const stored_run& run, std::uint32_t* skip, std::uint32_t* count) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t unit = g.unit_sectors;
  std::uint32_t data_end = g.data_first_sector + g.cluster_count * g.sectors_per_cluster;
  std::uint32_t from = fat_cluster_first_sector(volume, run.cluster);
  std::uint32_t to = from + run.count * g.sectors_per_cluster;
  std::uint32_t start = from == g.data_first_sector ? from : (from + unit - 1) / unit * unit;
  std::uint32_t stop = to == data_end ? to : to / unit * unit;
  std::uint32_t first = (start - from + g.sectors_per_cluster - 1) / g.sectors_per_cluster;
  std::uint32_t last = stop > from ? (stop - from) / g.sectors_per_cluster : 0;
  *skip = first;
  *count = last > first ? last - first : 0;
}

// Drops the slots marked written, moving the others down in order.
void drop_written(fat_volume* volume, const std::vector<bool>& written) {
  fat_data_store& store = volume->store;
  std::uint32_t kept = 0;
  for (std::uint32_t slot = 0; slot < store.used_slots; ++slot) {
    std::uint32_t cluster = store.cluster_of_slot[slot];
    if (written[slot]) {
      store.slot_of_cluster[cluster] = fat_no_slot;
      continue;
    }
    if (kept != slot) std::memmove(slot_bytes(volume, kept), slot_bytes(volume, slot), cluster_size(volume));
    store.cluster_of_slot[kept] = cluster;
    store.slot_of_cluster[cluster] = kept;
    ++kept;
  }
  store.used_slots = kept;
}

}  // namespace

namespace {

// Writes each run whole, or only its part that fills whole units, and
// drops what was written from the store.
int write_stored(fat_volume* volume, bool finished_units_only) {
  fat_data_store& store = volume->store;
  if (store.used_slots == 0) return 0;
  std::vector<bool> written(store.used_slots, false);
  for (const stored_run& run : stored_runs(store)) {
    std::uint32_t skip = 0, count = run.count;
    if (finished_units_only) finished_part(volume, run, &skip, &count);
    if (count == 0) continue;
    if (write_clusters(volume, run, skip, count) != 0) return fail_write_out(volume);
    for (std::uint32_t i = 0; i < count; ++i) written[run.first_slot + skip + i] = true;
  }
  drop_written(volume, written);
  return 0;
}

}  // namespace

int fat_store_write_out(fat_volume* volume) {
  if (write_stored(volume, false) != 0) return -1;
  volume->write_failed = false;
  return 0;
}

int fat_store_write_out_finished(fat_volume* volume) { return write_stored(volume, true); }

}  // namespace flopgen
