/*
 * Applies the mends listed in volume->repair to the cached sectors, then reports them through the
 * volume's teller. Lost clusters are zeroed in the FAT first, then stray long-name slots are
 * marked deleted, and last the table is marked for rewriting, so that it goes out with the freed
 * entries in it. The work happens at most once per plan, because the due flag is dropped before
 * the first mend.
 */
#include "platform/fat/fat_repair.h"

#include "platform/dos/dos.h"
#include "platform/fat/fat_accounting.h"
#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_directory.h"
#include "platform/fat/fat_directory_order.h"
#include "platform/fat/fat_entries.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_name_index.h"
#include "platform/fat/fat_news.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

void free_lost_clusters(fat_volume* volume) {
  for (std::uint32_t cluster : volume->repair.lost_clusters) fat_set(volume, cluster, 0);
  // The counts and marks came from the chains just let go.
  volume->free_clusters = fat_count_table(volume);
  fat_index_directories(volume);
}

void clear_stray_pieces(fat_volume* volume) {
  for (const auto& [first_cluster, slot] : volume->repair.stray_pieces) {
    fat_directory directory;
    // A directory that cannot be opened, or a slot that cannot be had, is passed over, and the
    // remaining pieces are still cleared.
    if (!fat_open_directory(volume, first_cluster, &directory)) continue;
    std::uint32_t sector = 0;
    bool failed = false;
    std::uint8_t* raw = fat_slot(&directory, slot, &sector, &failed);
    if (raw == nullptr) continue;
    fat_note_chain(&directory, slot, slot, false);
    raw[0] = fat_deleted;
    // Only the changed byte is marked dirty. With 512-byte sectors, slot 18 is the third entry of
    // its sector, so the range is 64 to 65.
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

// Three lost clusters, one stray piece and differing copies give "was mended before writing: 3
// lost clusters freed, 1 stray long-name piece cleared, its FAT copies made equal".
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
  // Freed clusters alone also cause a rewrite, so copies_differ is tested before the copies are
  // mentioned.
  if (rewrote && plan.copies_differ != 0) _snprintf(text + at, sizeof text - static_cast<std::size_t>(at), "%s its FAT copies made equal", comma);
  volume->teller(volume->teller_context, fat_news::repaired, text);
}

}  // namespace

void fat_repair_if_due(fat_volume* volume) {
  fat_need_accounting(volume);
  // A read-only or damaged volume returns here with due still set and its plan untouched.
  if (!volume->repair.due || !volume->writable || volume->damaged) return;
  volume->repair.due = false;
  if (!volume->repair.lost_clusters.empty()) free_lost_clusters(volume);
  clear_stray_pieces(volume);
  bool rewrite = volume->repair.copies_differ != 0 || !volume->repair.lost_clusters.empty();
  if (rewrite) rewrite_table(volume);
  tell_repair(volume, rewrite);
}

}  // namespace flopgen
