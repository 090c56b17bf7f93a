// Taking stock of what a repair must mend, as the volume is first taken
// stock of: FAT copies that differ, lost chains, stray long-name pieces;
// and of damage no repair may touch, which keeps the volume from being
// written.
#include "platform/fat/fat_survey.h"

#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_entries.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_news.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

// The bytes of one FAT copy that hold entries: what fsck.fat compares.
std::uint32_t entry_bytes(const fat_geometry& g) {
  // The division rounds down: 2847 clusters on FAT12 give 2849 * 12 / 8 = 4273 bytes, leaving out
  // the odd half byte at the end.
  return static_cast<std::uint32_t>((std::uint64_t{g.cluster_count} + 2) * static_cast<std::uint32_t>(g.fat_bits) / 8);
}

bool is_bad_mark(const fat_volume* volume, std::uint32_t value) {
  return value == (volume->geometry.fat_bits == 12 ? fat12_bad_cluster : fat16_bad_cluster);
}

// -1 when a sector of either copy cannot be had. A copy the cache does
// not hold is read in one request: a LABEL's survey reads it each time.
int copy_differs(fat_volume* volume, std::uint32_t copy, bool cached_only) {
  const fat_geometry& g = volume->geometry;
  std::uint32_t size = g.bytes_per_sector;
  std::uint32_t left = entry_bytes(g);
  std::uint32_t later_first = g.reserved_sectors + copy * g.sectors_per_fat;
  std::vector<std::uint8_t> read;
  if (!cached_only) {
    read.resize(static_cast<std::size_t>(fat_table_sectors_in_use(g)) * size);
    if (fat_read_bytes(volume, static_cast<long long>(later_first) * size, read.data(), static_cast<std::uint32_t>(read.size())) != 0) {
      return -1;
    }
  }
  for (std::uint32_t index = 0; left > 0; ++index) {
    std::uint32_t sector = g.reserved_sectors + index;
    std::uint32_t count = left < size ? left : size;
    left -= count;
    auto cached = volume->cache.find(later_first + index);
    const std::uint8_t* later = nullptr;
    if (cached != volume->cache.end()) {
      later = cached->second.bytes.get();
    } else if (!cached_only) {
      later = read.data() + static_cast<std::size_t>(index) * size;
    } else {
      return -1;
    }
    if (cached_only && volume->cache.count(sector) == 0) return -1;
    const std::uint8_t* first = fat_sector(volume, sector);
    if (first == nullptr) return -1;
    if (std::memcmp(first, later, count) != 0) return 1;
  }
  return 0;
}

int copies_differ(fat_volume* volume, bool cached_only) {
  for (std::uint32_t copy = 1; copy < volume->geometry.fat_count; ++copy) {
    // With cached_only, -1 means not settled yet, and fat_survey_for_repair compares again with
    // reads allowed. Without it the result is only 0 or 1.
    int differs = copy_differs(volume, copy, cached_only);
    // A copy that cannot be read is one to write again.
    if (differs != 0) return differs < 0 && cached_only ? -1 : 1;
  }
  return 0;
}

void note_damage(fat_volume* volume, const fat_entry& entry, const char* what, std::uint32_t cluster) {
  if (volume->damaged) return;
  char why[sizeof volume->damage];
  _snprintf(why, sizeof why, "%s %s cluster %u", entry.short_name, what, cluster);
  fat_note_damage(volume, why);
}

// The table taken whole when the cache holds it, else entry by entry as
// each is needed.
struct table_view {
  bool whole = false;
  std::vector<std::uint16_t> entries;
};

std::uint32_t entry_of(fat_volume* volume, const table_view& table, std::uint32_t cluster) {
  return table.whole ? fat_whole_table_entry(table.entries, cluster) : fat_get(volume, cluster);
}

// Claims the clusters of an entry's chain; a cluster claimed before, one
// the FAT holds free, or a value that is no cluster is damage.
void claim_chain(fat_volume* volume, const table_view& table, const fat_entry& entry, std::vector<bool>* reached) {
  if (fat_is_dot_entry(entry) || (entry.attributes & fat_attribute_label) != 0 || entry.first_cluster == 0) return;
  std::uint32_t cluster = entry.first_cluster;
  if (!fat_cluster_valid(volume, cluster)) return note_damage(volume, entry, "names", cluster);
  for (;;) {
    if ((*reached)[cluster]) return note_damage(volume, entry, "shares", cluster);
    (*reached)[cluster] = true;
    std::uint32_t value = entry_of(volume, table, cluster);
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

// Takes slots from up to but not including to, and records each piece by its directory's first
// cluster (0 for the root) and slot.
void note_stray_pieces(fat_directory* directory, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t slot = from; slot < to; ++slot) {
    if (stray_piece(directory, slot)) directory->volume->repair.stray_pieces.emplace_back(directory->first_cluster, slot);
  }
}

void note_false_dot_entry(fat_volume* volume, const fat_entry& entry) {
  if (volume->damaged) return;
  char why[sizeof volume->damage];
  _snprintf(why, sizeof why, "%s in slot %u is named as a dot entry", entry.short_name, entry.slot);
  fat_note_damage(volume, why);
}

// What lies past a sector that cannot be read is not known to be free: a
// chain only it reaches would be taken for lost.
void survey_directory(fat_volume* volume, const table_view& table, std::uint32_t first_cluster, std::vector<bool>* reached) {
  fat_directory directory;
  if (!fat_open_known_directory(volume, first_cluster, &directory)) return;
  std::uint32_t slot = 0;
  std::uint32_t owned_up_to = 0;
  fat_entry entry;
  for (int found; (found = fat_next_entry(&directory, &slot, &entry)) != 0;) {
    if (found < 0) return fat_note_unreadable_directory(&directory, slot);
    note_stray_pieces(&directory, owned_up_to, entry.first_slot);
    owned_up_to = entry.slot + 1;
    if (fat_is_false_dot_entry(entry)) note_false_dot_entry(volume, entry);
    claim_chain(volume, table, entry, reached);
  }
  note_stray_pieces(&directory, owned_up_to, slot);
}

// An entry that cannot be read reads as an end of chain, which would cut
// the chains through it short and leave the rest for lost.
void check_table_readable(fat_volume* volume) {
  const fat_geometry& g = volume->geometry;
  for (std::uint32_t index = 0; index < fat_table_sectors_in_use(g); ++index) {
    if (fat_sector(volume, g.reserved_sectors + index) != nullptr) continue;
    char why[sizeof volume->damage];
    _snprintf(why, sizeof why, "its FAT sector %u cannot be read", g.reserved_sectors + index);
    return fat_note_damage(volume, why);
  }
}

}  // namespace

void fat_note_damage(fat_volume* volume, const char* why) {
  if (volume->damaged) return;
  volume->damaged = true;
  _snprintf(volume->damage, sizeof volume->damage, "%s", why);
}

void fat_note_unreadable_directory(fat_directory* directory, std::uint32_t slot) {
  std::uint32_t sector = 0;
  bool failed = false;
  fat_slot(directory, slot, &sector, &failed);
  char why[sizeof directory->volume->damage];
  _snprintf(why, sizeof why, "its %s sector %u cannot be read", directory->first_cluster == 0 ? "root directory" : "directory",
            sector);
  fat_note_damage(directory->volume, why);
}

void fat_damage_text(const fat_volume* volume, char* text, std::size_t size) {
  _snprintf(text, size, "is damaged (%s): it is not written; mend it with fsck.fat -a, or format it", volume->damage);
}

void fat_compare_cached_copies(fat_volume* volume) { volume->repair.copies_differ = copies_differ(volume, true); }

void fat_survey_for_repair(fat_volume* volume) {
  fat_repair_plan& plan = volume->repair;
  plan.lost_clusters.clear();
  plan.stray_pieces.clear();
  std::vector<bool> reached(volume->geometry.cluster_count + 2, false);
  check_table_readable(volume);
  table_view table;
  table.whole = fat_take_whole_table(volume, &table.entries);
  survey_directory(volume, table, 0, &reached);
  for (const auto& [first_cluster, record] : volume->directories) survey_directory(volume, table, first_cluster, &reached);
  if (volume->damaged) {
    if (volume->teller != nullptr) {
      char text[160];
      fat_damage_text(volume, text, sizeof text);
      volume->teller(volume->teller_context, fat_news::damaged, text);
    }
    return;
  }
  for (std::uint32_t cluster = 2; cluster <= volume->geometry.cluster_count + 1; ++cluster) {
    std::uint32_t value = entry_of(volume, table, cluster);
    if (value != 0 && !reached[cluster] && !is_bad_mark(volume, value)) plan.lost_clusters.push_back(cluster);
  }
  if (plan.copies_differ < 0) plan.copies_differ = copies_differ(volume, false);
  plan.due = plan.copies_differ != 0 || !plan.lost_clusters.empty() || !plan.stray_pieces.empty();
}

}  // namespace flopgen
