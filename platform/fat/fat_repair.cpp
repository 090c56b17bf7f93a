#include "platform/fat/fat_repair.h"

#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/fat/fat_directory.h"

namespace flopgen {

namespace {

// The bytes of one FAT copy that hold entries: what fsck.fat compares.
std::uint32_t entry_bytes(const fat_geometry& g) {
  return static_cast<std::uint32_t>((std::uint64_t{g.cluster_count} + 2) * static_cast<std::uint32_t>(g.fat_bits) / 8);
}

bool is_bad_mark(const fat_volume* volume, std::uint32_t value) {
  return value == (volume->geometry.fat_bits == 12 ? fat12_bad_cluster : fat16_bad_cluster);
}

// -1 when a sector of either copy cannot be had.
int copy_differs(fat_volume* volume, std::uint32_t copy, bool cached_only) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t size = g.bytes_per_sector;
  std::uint32_t left = entry_bytes(g);
  std::vector<std::uint8_t> later(size);
  for (std::uint32_t index = 0; left > 0; ++index) {
    std::uint32_t sector = g.reserved_sectors + index;
    std::uint32_t later_sector = sector + copy * g.sectors_per_fat;
    std::uint32_t count = left < size ? left : size;
    left -= count;
    auto cached = volume->cache.find(later_sector);
    if (cached == volume->cache.end()) {
      if (cached_only) return -1;
      if (fat_read_bytes(volume, static_cast<long long>(later_sector) * size, later.data(), size) != 0) return -1;
    } else {
      std::memcpy(later.data(), cached->second.bytes.get(), size);
    }
    if (cached_only && volume->cache.count(sector) == 0) return -1;
    const std::uint8_t* first = fat_sector(volume, sector);
    if (first == nullptr) return -1;
    if (std::memcmp(first, later.data(), count) != 0) return 1;
  }
  return 0;
}

int copies_differ(fat_volume* volume, bool cached_only) {
  for (std::uint32_t copy = 1; copy < volume->geometry.fat_count; ++copy) {
    int differs = copy_differs(volume, copy, cached_only);
    // A copy that cannot be read is one to write again.
    if (differs != 0) return differs < 0 && cached_only ? -1 : 1;
  }
  return 0;
}

void note_damage(fat_volume* volume, const fat_entry& entry, const char* what, std::uint32_t cluster) {
  if (volume->damaged) return;
  volume->damaged = true;
  _snprintf(volume->damage, sizeof volume->damage, "%s %s cluster %u", entry.short_name, what, cluster);
}

bool is_dot_entry(const fat_entry& entry) {
  return entry.raw_name[0] == '.' && (entry.raw_name[1] == ' ' || (entry.raw_name[1] == '.' && entry.raw_name[2] == ' '));
}

// Claims the clusters of an entry's chain; a cluster claimed before, one
// the FAT holds free, or a value that is no cluster is damage.
void claim_chain(fat_volume* volume, const fat_entry& entry, std::vector<bool>* reached) {
  if (is_dot_entry(entry) || (entry.attributes & fat_attribute_label) != 0 || entry.first_cluster == 0) return;
  std::uint32_t cluster = entry.first_cluster;
  if (!fat_cluster_valid(volume, cluster)) return note_damage(volume, entry, "names", cluster);
  for (;;) {
    if ((*reached)[cluster]) return note_damage(volume, entry, "shares", cluster);
    (*reached)[cluster] = true;
    std::uint32_t value = fat_get(volume, cluster);
    if (value == 0) return note_damage(volume, entry, "runs into free", cluster);
    if (value == fat_end_of_chain) return;
    if (!fat_cluster_valid(volume, value)) {
      return note_damage(volume, entry, is_bad_mark(volume, value) ? "runs into bad" : "runs past", cluster);
    }
    cluster = value;
  }
}

bool stray_piece(fat_directory* directory, std::uint32_t slot) {
  std::uint32_t sector = 0;
  bool failed = false;
  const std::uint8_t* raw = fat_slot(directory, slot, &sector, &failed);
  return raw != nullptr && raw[0] != fat_deleted && raw[0] != fat_end_of_directory && fat_is_long_piece(raw);
}

void note_stray_pieces(fat_directory* directory, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t slot = from; slot < to; ++slot) {
    if (stray_piece(directory, slot)) directory->volume->repair.stray_pieces.emplace_back(directory->first_cluster, slot);
  }
}

void survey_directory(fat_volume* volume, std::uint32_t first_cluster, std::vector<bool>* reached) {
  fat_directory directory;
  if (!fat_open_directory(volume, first_cluster, &directory)) return;
  std::uint32_t slot = 0;
  std::uint32_t owned_up_to = 0;
  fat_entry entry;
  for (int found; (found = fat_next_entry(&directory, &slot, &entry)) != 0;) {
    if (found < 0) return;
    note_stray_pieces(&directory, owned_up_to, entry.first_slot);
    owned_up_to = entry.slot + 1;
    claim_chain(volume, entry, reached);
  }
  note_stray_pieces(&directory, owned_up_to, slot);
}

void free_lost_clusters(fat_volume* volume) {
  for (std::uint32_t cluster : volume->repair.lost_clusters) fat_set(volume, cluster, 0);
  // The counts and marks came from the chains just let go.
  volume->free_clusters = fat_count_table(volume);
  fat_index_directories(volume);
}

void clear_stray_pieces(fat_volume* volume) {
  for (const auto& [first_cluster, slot] : volume->repair.stray_pieces) {
    fat_directory directory;
    if (!fat_open_directory(volume, first_cluster, &directory)) continue;
    std::uint32_t sector = 0;
    bool failed = false;
    std::uint8_t* raw = fat_slot(&directory, slot, &sector, &failed);
    if (raw == nullptr) continue;
    raw[0] = fat_deleted;
    std::uint32_t offset = static_cast<std::uint32_t>(raw - fat_sector(volume, sector));
    fat_mark_dirty(volume, sector, offset, offset + 1);
    fat_slots_changed(&directory, slot, slot + 1);
  }
}

// Every sector of the first FAT that holds entries goes to every copy.
void rewrite_table(fat_volume* volume) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t sectors = fat_table_sectors_in_use(g);
  for (std::uint32_t index = 0; index < sectors; ++index) {
    if (fat_sector(volume, g.reserved_sectors + index) == nullptr) return;
    fat_mark_dirty(volume, g.reserved_sectors + index, 0, g.bytes_per_sector);
  }
}

void tell_repair(fat_volume* volume, bool rewrote) {
  if (volume->teller == nullptr) return;
  const fat_repair_plan& plan = volume->repair;
  char text[160];
  int at = _snprintf(text, sizeof text, "was mended before writing:");
  const char* comma = "";
  if (!plan.lost_clusters.empty()) {
    at += _snprintf(text + at, sizeof text - static_cast<std::size_t>(at), " %zu lost cluster%s freed", plan.lost_clusters.size(),
                    plan.lost_clusters.size() == 1 ? "" : "s");
    comma = ",";
  }
  if (!plan.stray_pieces.empty()) {
    at += _snprintf(text + at, sizeof text - static_cast<std::size_t>(at), "%s %zu stray long-name piece%s cleared", comma,
                    plan.stray_pieces.size(), plan.stray_pieces.size() == 1 ? "" : "s");
    comma = ",";
  }
  if (rewrote && plan.copies_differ != 0) _snprintf(text + at, sizeof text - static_cast<std::size_t>(at), "%s its FAT copies made equal", comma);
  volume->teller(volume->teller_context, fat_news::repaired, text);
}

}  // namespace

void fat_compare_cached_copies(fat_volume* volume) { volume->repair.copies_differ = copies_differ(volume, true); }

void fat_survey_for_repair(fat_volume* volume) {
  fat_repair_plan& plan = volume->repair;
  plan.lost_clusters.clear();
  plan.stray_pieces.clear();
  std::vector<bool> reached(volume->geometry.cluster_count + 2, false);
  survey_directory(volume, 0, &reached);
  for (const auto& [first_cluster, record] : volume->directories) survey_directory(volume, first_cluster, &reached);
  if (volume->damaged) {
    if (volume->teller != nullptr) {
      char text[160];
      _snprintf(text, sizeof text, "is damaged (%s): it is not written; mend it with fsck.fat -a, or format it",
                volume->damage);
      volume->teller(volume->teller_context, fat_news::damaged, text);
    }
    return;
  }
  for (std::uint32_t cluster = 2; cluster <= volume->geometry.cluster_count + 1; ++cluster) {
    std::uint32_t value = fat_get(volume, cluster);
    if (value != 0 && !reached[cluster] && !is_bad_mark(volume, value)) plan.lost_clusters.push_back(cluster);
  }
  if (plan.copies_differ < 0) plan.copies_differ = copies_differ(volume, false);
  plan.due = plan.copies_differ != 0 || !plan.lost_clusters.empty() || !plan.stray_pieces.empty();
}

void fat_repair_if_due(fat_volume* volume) {
  fat_need_accounting(volume);
  if (!volume->repair.due || !volume->writable || volume->damaged) return;
  volume->repair.due = false;
  if (!volume->repair.lost_clusters.empty()) free_lost_clusters(volume);
  clear_stray_pieces(volume);
  bool rewrite = volume->repair.copies_differ != 0 || !volume->repair.lost_clusters.empty();
  if (rewrite) rewrite_table(volume);
  tell_repair(volume, rewrite);
}

}  // namespace flopgen
