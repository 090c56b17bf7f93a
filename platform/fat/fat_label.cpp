// The volume label, kept where DOS keeps it: an entry of the root
// directory and the boot sector's field, always the same text. The entry
// is the label (DOS reads it there, and fsck.fat mends the field from it),
// so it reaches the medium first, synced, and the field after it: a cut in
// between leaves the new label with a stale copy, which the mend below
// makes equal as fsck.fat's repair does, before the run goes on.
#include "platform/fat/fat_services.h"

#include <cerrno>
#include <cstring>

#include "platform/dos/dos_errors.h"
#include "platform/fat/fat_boot.h"
#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_directory.h"
#include "platform/fat/fat_entries.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_name_index.h"
#include "platform/fat/fat_path.h"
#include "platform/fat/fat_repair.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

int finish(fat_volume* volume) { return fat_flush(volume) == 0 ? 0 : fat_fail_medium(true); }

// A label entry has no clusters, no size and only a write stamp.
int store_label_entry(fat_directory* root, std::uint32_t slot, const unsigned char* label, std::uint32_t date,
                      std::uint32_t time) {
  std::uint32_t sector = 0;
  bool failed = false;
  std::uint8_t* raw = fat_slot(root, slot, &sector, &failed);
  if (raw == nullptr) return fat_fail_medium(false);
  std::memset(raw, 0, fat_entry_size);
  put_bytes_field(raw, fat_entry_name, label);
  raw[fat_entry_attributes.offset] = fat_attribute_label;
  put_field(raw, fat_entry_write_time, time);
  put_field(raw, fat_entry_write_date, date);
  std::uint32_t offset = static_cast<std::uint32_t>(raw - fat_sector(root->volume, sector));
  fat_mark_dirty(root->volume, sector, offset, offset + fat_entry_size);
  fat_slots_changed(root, slot, slot + 1);
  return 0;
}

// A free root slot with no long-name piece right before it, not past the
// directory's end; one taken at the end leaves a new end mark after it.
int free_label_slot(fat_directory* root, std::uint32_t* chosen) {
  bool previous_is_long_piece = false;
  for (std::uint32_t slot = 0;; ++slot) {
    std::uint32_t sector = 0;
    bool failed = false;
    std::uint8_t* raw = fat_slot(root, slot, &sector, &failed);
    if (raw == nullptr) return failed ? fat_fail_medium(false) : dos_fail(doserr_access_denied, EACCES);
    bool at_end = raw[0] == fat_end_of_directory;
    bool free = at_end || raw[0] == fat_deleted;
    if (at_end && previous_is_long_piece) {
      // The orphan piece before the end goes, so the end slot can be used.
      std::uint32_t piece_sector = 0;
      std::uint8_t* piece = fat_slot(root, slot - 1, &piece_sector, &failed);
      if (piece == nullptr) return fat_fail_medium(false);
      piece[0] = fat_deleted;
      std::uint32_t offset = static_cast<std::uint32_t>(piece - fat_sector(root->volume, piece_sector));
      fat_mark_dirty(root->volume, piece_sector, offset, offset + 1);
      fat_slots_changed(root, slot - 1, slot);
      previous_is_long_piece = false;
    }
    if (free && !previous_is_long_piece) {
      *chosen = slot;
      if (at_end) {
        std::uint8_t* next = fat_slot(root, slot + 1, &sector, &failed);
        if (next != nullptr && next[0] != fat_end_of_directory) {
          next[0] = fat_end_of_directory;
          std::uint32_t offset = static_cast<std::uint32_t>(next - fat_sector(root->volume, sector));
          fat_mark_dirty(root->volume, sector, offset, offset + 1);
          fat_slots_changed(root, slot + 1, slot + 2);
        }
      }
      return 0;
    }
    previous_is_long_piece = !free && fat_is_long_piece(raw);
  }
}

int set_label_entry(fat_volume* volume, const unsigned char* label) {
  // The root as it is, without the accounting an open brings: a label
  // change needs no more of the volume than the root's slots.
  fat_directory root{};
  root.volume = volume;
  root.first_cluster = 0;
  std::uint32_t slot = 0;
  fat_entry entry;
  bool replaced = false;
  std::uint32_t date = 0;
  std::uint32_t time = 0;
  fat_stamp_now(volume, &date, &time);
  for (int found; (found = fat_next_entry(&root, &slot, &entry)) != 0;) {
    if (found < 0) return fat_fail_medium(false);
    if ((entry.attributes & fat_attribute_label) == 0) continue;
    // One label only: the first is replaced, any other goes.
    if (replaced) {
      if (fat_delete_entry(&root, entry) != 0) return fat_fail_medium(true);
      continue;
    }
    if (store_label_entry(&root, entry.slot, label, date, time) != 0) return -1;
    replaced = true;
  }
  if (replaced) return 0;
  std::uint32_t free = 0;
  if (free_label_slot(&root, &free) != 0) return -1;
  return store_label_entry(&root, free, label, date, time);
}

// The root's label entry (1), or what the field holds for none (0); -1
// when the root cannot be read.
int root_label_entry(fat_volume* volume, std::uint8_t* label) {
  fat_directory root{};
  root.volume = volume;
  root.first_cluster = 0;
  std::uint32_t slot = 0;
  fat_entry entry;
  std::memcpy(label, fat_no_label, sizeof fat_no_label);
  for (int found; (found = fat_next_entry(&root, &slot, &entry)) != 0;) {
    if (found < 0) return -1;
    if ((entry.attributes & fat_attribute_label) == 0) continue;
    std::memcpy(label, entry.raw_name, sizeof fat_no_label);
    return 1;
  }
  return 0;
}

bool root_label(fat_volume* volume, std::uint8_t* label) { return root_label_entry(volume, label) >= 0; }

}  // namespace

int fat_read_label(fat_volume* volume, unsigned char* label) { return root_label_entry(volume, label); }

int fat_mend_label_copy(fat_volume* volume) {
  // Taken stock of first: a damaged volume is not written.
  fat_repair_if_due(volume);
  if (!volume->writable || volume->damaged) return 0;
  std::uint8_t* boot = fat_sector(volume, 0);
  if (boot == nullptr) return -1;
  fat_field field = fat_boot_volume_label;
  // Without the extended block there is no copy to keep.
  if (boot[fat_boot_extended_signature.offset] != fat_extended_signature) return 0;
  std::uint8_t label[sizeof fat_no_label];
  if (!root_label(volume, label)) return -1;
  if (std::memcmp(boot + field.offset, label, field.size) == 0) return 0;
  fat_put_boot_label(boot, label);
  fat_mark_dirty(volume, 0, field.offset, field.offset + field.size);
  return 1;
}

int fat_write_label(fat_volume* volume, const unsigned char* label) {
  if (!volume->writable) return dos_fail(doserr_write_protect, EACCES);
  // What the driver refuses to write, the label may not write either.
  fat_repair_if_due(volume);
  if (volume->damaged) return dos_fail(doserr_write_protect, EACCES);
  if (set_label_entry(volume, label) != 0 || finish(volume) != 0) return -1;
  std::uint8_t* boot = fat_sector(volume, 0);
  if (boot == nullptr) return fat_fail_medium(false);
  if (fat_put_boot_label(boot, label)) {
    fat_field field = fat_boot_volume_label;
    fat_mark_dirty(volume, 0, field.offset, field.offset + field.size);
  }
  return finish(volume);
}

}  // namespace flopgen
