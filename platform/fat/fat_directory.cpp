#include "platform/fat/fat_directory.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/dos/dos_time.h"
#include "platform/fat/fat_accounting.h"
#include "platform/fat/fat_bytes.h"
#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_directory_order.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_name_index.h"
#include "platform/fat/fat_names.h"
#include "platform/fat/fat_services.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// Order counts from 1, and piece n holds units (n - 1) * 13 up to n * 13 - 1. A 15-unit name takes
// two pieces: order 1 holds units 0 to 12, order 2 holds units 13 and 14, the end unit at 15, then
// padding. A name of exactly 13 units fills its one piece and carries no end unit.
void write_long_piece(std::uint8_t* raw, const fat_name_plan& plan, int order, bool last, std::uint8_t checksum) {
  std::memset(raw, 0, fat_entry_size);
  raw[fat_long_order.offset] = static_cast<std::uint8_t>(order | (last ? fat_long_last_piece : 0));
  raw[fat_long_attributes.offset] = fat_attribute_long_name;
  raw[fat_long_checksum.offset] = checksum;
  for (int i = 0; i < fat_units_per_entry; ++i) {
    int index = (order - 1) * fat_units_per_entry + i;
    std::uint32_t unit = index < plan.long_length    ? plan.long_name[index]
                         : index == plan.long_length ? fat_long_name_end
                                                     : fat_long_name_padding;
    put16(raw + fat_long_unit_offsets[i], unit);
  }
}

// One stamp per file: creation and access say the same as the write time,
// since some readers show those.
void put_stamps(std::uint8_t* raw, std::uint32_t date, std::uint32_t time) {
  put_field(raw, fat_entry_creation_time, time);
  put_field(raw, fat_entry_creation_date, date);
  put_field(raw, fat_entry_access_date, date);
  put_field(raw, fat_entry_write_time, time);
  put_field(raw, fat_entry_write_date, date);
}

void write_short_entry(const fat_volume* volume, std::uint8_t* raw, const std::uint8_t* name, std::uint8_t case_flags,
                       std::uint8_t attributes) {
  std::memset(raw, 0, fat_entry_size);
  put_bytes_field(raw, fat_entry_name, name);
  raw[fat_entry_attributes.offset] = attributes;
  raw[fat_entry_case_flags.offset] = case_flags;
  std::uint32_t date = 0;
  std::uint32_t time = 0;
  fat_stamp_now(volume, &date, &time);
  put_stamps(raw, date, time);
}

using short_name_bytes = std::array<std::uint8_t, fat_entry_name.size>;

// Every short name in the directory, sorted, so an alias can be chosen that is free.
int collect_short_names(fat_directory* directory, std::vector<short_name_bytes>* names, const fat_wanted_name& wanted,
                        bool* exists) {
  std::uint32_t slot = 0;
  fat_entry entry;
  *exists = false;
  for (;;) {
    int found = fat_next_entry(directory, &slot, &entry);
    if (found < 0) return found;
    if (found == 0) break;
    short_name_bytes name;
    std::memcpy(name.data(), entry.raw_name, name.size());
    names->push_back(name);
    if (fat_answers_to(entry, wanted)) *exists = true;
  }
  // The binary search in fat_add_entry depends on this order.
  std::sort(names->begin(), names->end());
  return 0;
}

using name_taken = std::function<bool(const short_name_bytes&)>;

// Tries the plain short name first, unless the plan demands a tail, then tails 1 to 999999 until
// one is free. Each try is built afresh from plan.short_name, so tails never pile up. On false,
// chosen holds the last name tried, which is taken.
bool choose_short_name(const fat_name_plan& plan, const name_taken& taken, std::uint8_t* chosen) {
  auto free_name = [&](const std::uint8_t* name) {
    short_name_bytes wanted;
    std::memcpy(wanted.data(), name, wanted.size());
    return !taken(wanted);
  };
  std::memcpy(chosen, plan.short_name, fat_entry_name.size);
  if (!plan.alias_needs_tail && free_name(chosen)) return true;
  for (unsigned number = 1; number < 1000000; ++number) {
    fat_alias_with_tail(plan.short_name, number, chosen);
    if (free_name(chosen)) return true;
  }
  return false;
}

// Grows a subdirectory by one zeroed cluster; the zeros reach the medium
// before the FAT links the cluster in.
int extend_directory(fat_directory* directory) {
  fat_volume* volume = directory->volume;
  // First cluster 0 stands for the fixed root, which has no chain to lengthen.
  if (directory->first_cluster == 0) return -1;
  std::uint32_t last = fat_chain_at(volume, directory->first_cluster, directory->chain_length,
                                    directory->chain_length - 1, &directory->cursor);
  if (last == 0) return -1;
  // A chain that another owner also runs through must not grow, since the new cluster would be
  // added to both.
  if (fat_chain_is_shared(volume, directory->first_cluster, directory->chain_length)) {
    errno = ENOSPC;
    return -1;
  }
  std::uint32_t added = fat_allocate_after(volume, 0);
  if (added == 0) return -1;
  std::uint32_t first_sector = fat_cluster_first_sector(volume, added);
  // A zeroed slot begins with the end mark, so old contents of the cluster can never be taken for
  // entries.
  for (std::uint32_t i = 0; i < volume->geometry.sectors_per_cluster; ++i) {
    if (fat_zero_sector(volume, first_sector + i) != 0) return -1;
  }
  if (fat_set(volume, last, added) != 0) return -1;
  // The open directory and the volume's record of it each hold the length, and the two must stay
  // equal.
  directory->chain_length += 1;
  volume->directories[directory->first_cluster].chain_length = directory->chain_length;
  volume->directory_clusters[added] = true;
  return 0;
}

// Marks slot as the directory's end, if the directory has such a slot.
void put_end_mark(fat_directory* directory, std::uint32_t slot) {
  std::uint32_t sector = 0;
  bool failed = false;
  std::uint8_t* raw = fat_slot(directory, slot, &sector, &failed);
  // With no slot there, the directory's own end stops a walk, so no mark is needed.
  if (raw == nullptr || raw[0] == fat_end_of_directory) return;
  raw[0] = fat_end_of_directory;
  // The slot pointer lies inside the cached sector, so the distance from the sector's start is the
  // byte offset to mark. With 512-byte sectors, slot 18 is the third slot of its sector, at offset
  // 64.
  std::uint32_t offset = static_cast<std::uint32_t>(raw - fat_sector(directory->volume, sector));
  fat_mark_dirty(directory->volume, sector, offset, offset + 1);
}

// The first run of count free slots, as DOS takes it: across a sector
// boundary where it falls (the write orders such a run's sectors), the
// directory grown where it must be. Every slot from the first end mark on
// is free whatever it holds; a run reaching past that mark gets a new one
// right after it, so what lay beyond stays beyond.
// Slots before start are known to hold no such run.
int find_free_run(fat_directory* directory, std::uint32_t count, std::uint32_t start, std::uint32_t* first) {
  std::uint32_t run = 0;
  bool past_end = false;
  for (std::uint32_t slot = start; slot < fat_slots_per_directory_limit; ++slot) {
    std::uint32_t sector = 0;
    bool failed = false;
    std::uint8_t* raw = fat_slot(directory, slot, &sector, &failed);
    if (failed) return -1;
    if (raw == nullptr) {
      if (extend_directory(directory) != 0) return -1;
      raw = fat_slot(directory, slot, &sector, &failed);
      if (raw == nullptr) return -1;
    }
    past_end = past_end || raw[0] == fat_end_of_directory;
    run = past_end || raw[0] == fat_deleted ? run + 1 : 0;
    if (run == count) {
      *first = slot + 1 - count;
      if (past_end) put_end_mark(directory, slot + 1);
      return 0;
    }
  }
  return -1;
}

int put_slot(fat_directory* directory, std::uint32_t slot, const std::uint8_t* bytes) {
  std::uint32_t sector = 0;
  bool failed = false;
  std::uint8_t* raw = fat_slot(directory, slot, &sector, &failed);
  if (raw == nullptr) return -1;
  std::memcpy(raw, bytes, fat_entry_size);
  std::uint32_t offset = static_cast<std::uint32_t>(raw - fat_sector(directory->volume, sector));
  fat_mark_dirty(directory->volume, sector, offset, offset + fat_entry_size);
  return 0;
}


// Returns what fat_next_entry gave: 1 with the match in entry, 0 at the end, negative when a slot
// cannot be read.
int scan_for_entry(fat_directory* directory, const fat_wanted_name& wanted, fat_entry* entry) {
  std::uint32_t slot = 0;
  for (;;) {
    int found = fat_next_entry(directory, &slot, entry);
    if (found <= 0 || fat_answers_to(*entry, wanted)) return found;
  }
}

// An index answer other than -2 is final, a read failure included. On -2 the index is dropped and
// the slots themselves decide.
int find_wanted(fat_directory* directory, const fat_wanted_name& wanted, fat_entry* entry) {
  fat_name_index* index = fat_name_index_of(directory);
  if (index != nullptr) {
    int found = fat_find_indexed(directory, *index, wanted, entry);
    if (found != -2) return found;
    fat_drop_name_index(directory);
  }
  return scan_for_entry(directory, wanted, entry);
}

}  // namespace

void fat_stamp_now(const fat_volume* volume, std::uint32_t* date, std::uint32_t* time) {
  // A reproducible build's time is UTC, so TZ does not change the image.
  long long fixed = volume->fixed_time;
  dos_stamp stamp =
      fixed != fat_clock_time ? dos_stamp_from_utc_seconds(fixed) : dos_stamp_from_seconds(host_now_seconds());
  *date = stamp.date;
  *time = stamp.time;
}

bool fat_open_directory(fat_volume* volume, std::uint32_t first_cluster, fat_directory* directory) {
  fat_need_accounting(volume);
  return fat_open_known_directory(volume, first_cluster, directory);
}

int fat_find_entry(fat_directory* directory, const char* name, fat_entry* entry) {
  fat_wanted_name wanted;
  fat_take_wanted(name, &wanted);
  return find_wanted(directory, wanted, entry);
}

int fat_add_entry(fat_directory* directory, const char* host_name, std::uint8_t attributes, fat_entry* entry) {
  fat_name_plan plan = fat_plan_name(host_name);
  if (plan.form == fat_name_invalid) {
    errno = EINVAL;
    return -1;
  }
  std::vector<short_name_bytes> taken;
  bool exists = false;
  fat_wanted_name wanted;
  fat_take_wanted(host_name, &wanted);
  fat_name_index* index = fat_name_index_of(directory);
  fat_entry found;
  int indexed = index != nullptr ? fat_find_indexed(directory, *index, wanted, &found) : -2;
  if (indexed == -1) return -1;
  if (indexed == -2 && index != nullptr) {
    fat_drop_name_index(directory);
    index = nullptr;
  }
  name_taken is_taken;
  if (index != nullptr) {
    exists = indexed == 1;
    is_taken = [index](const short_name_bytes& name) { return index->short_name_counts.count(name) != 0; };
  } else {
    if (collect_short_names(directory, &taken, wanted, &exists) < 0) return -1;
    is_taken = [&taken](const short_name_bytes& name) { return std::binary_search(taken.begin(), taken.end(), name); };
  }
  if (exists) {
    errno = EEXIST;
    return -1;
  }
  std::uint8_t chosen[fat_entry_name.size];
  if (!choose_short_name(plan, is_taken, chosen)) {
    errno = ENOSPC;
    return -1;
  }
  // A name that had to take a ~N tail keeps what was asked for as a long name.
  bool with_long_name = plan.form == fat_name_long || std::memcmp(chosen, plan.short_name, fat_entry_name.size) != 0;
  std::uint32_t pieces =
      with_long_name ? static_cast<std::uint32_t>((plan.long_length + fat_units_per_entry - 1) / fat_units_per_entry) : 0;
  std::uint32_t first = 0;
  std::uint32_t start = index != nullptr ? fat_free_run_start(*index, pieces + 1) : 0;
  if (find_free_run(directory, pieces + 1, start, &first) != 0) {
    if (errno != EIO) errno = ENOSPC;
    return -1;
  }
  std::uint8_t checksum = fat_long_name_checksum(chosen);
  std::uint8_t raw[fat_entry_size];
  // Highest order first, right before the short entry.
  for (std::uint32_t i = 0; i < pieces; ++i) {
    int order = static_cast<int>(pieces - i);
    write_long_piece(raw, plan, order, i == 0, checksum);
    if (put_slot(directory, first + i, raw) != 0) {
      fat_drop_name_index(directory);
      return -1;
    }
  }
  write_short_entry(directory->volume, raw, chosen,
                    plan.form == fat_name_short_cased && !with_long_name ? plan.case_flags : 0, attributes);
  if (put_slot(directory, first + pieces, raw) != 0) {
    fat_drop_name_index(directory);
    return -1;
  }
  fat_slots_changed(directory, first, first + pieces + 1);
  fat_note_chain(directory, first, first + pieces, true);
  std::uint32_t slot = first;
  return fat_next_entry(directory, &slot, entry) == 1 ? 0 : -1;
}

// Only the short slot is rewritten, and its name and case flags stay as they are, so this cannot
// rename an entry.
int fat_store_entry(fat_directory* directory, const fat_entry& entry) {
  std::uint32_t sector = 0;
  bool failed = false;
  std::uint8_t* raw = fat_slot(directory, entry.slot, &sector, &failed);
  if (raw == nullptr) return -1;
  // The index holds the names and what kind of slot this is; a store
  // changes neither unless it turns the slot into a label or a long-name
  // piece or back.
  std::uint8_t old_attributes = raw[fat_entry_attributes.offset];
  bool old_long_piece = fat_is_long_piece(raw);
  raw[fat_entry_attributes.offset] = entry.attributes;
  // The creation time is set equal to the write time, so a leftover fraction would make the two
  // differ.
  raw[fat_entry_creation_tenths.offset] = 0;
  put_stamps(raw, entry.date, entry.time);
  put_field(raw, fat_entry_first_cluster, entry.first_cluster);
  put_field(raw, fat_entry_file_size, entry.size);
  std::uint32_t offset = static_cast<std::uint32_t>(raw - fat_sector(directory->volume, sector));
  fat_mark_dirty(directory->volume, sector, offset, offset + fat_entry_size);
  // The exclusive or leaves the label bit set only if it changed: 0x20 to 0x28 differs in 0x08 and
  // counts as a new kind, while 0x20 to 0x21 does not.
  bool same_kind = old_long_piece == fat_is_long_piece(raw) &&
                   ((old_attributes ^ entry.attributes) & fat_attribute_label) == 0;
  if (!same_kind) fat_slots_changed(directory, entry.slot, entry.slot + 1);
  return 0;
}

int fat_delete_entry(fat_directory* directory, const fat_entry& entry) {
  fat_note_chain(directory, entry.first_slot, entry.slot, false);
  for (std::uint32_t slot = entry.first_slot; slot <= entry.slot; ++slot) {
    std::uint32_t sector = 0;
    bool failed = false;
    std::uint8_t* raw = fat_slot(directory, slot, &sector, &failed);
    if (raw == nullptr) {
      fat_slots_changed(directory, entry.first_slot, slot);
      return -1;
    }
    raw[0] = fat_deleted;
    std::uint32_t offset = static_cast<std::uint32_t>(raw - fat_sector(directory->volume, sector));
    fat_mark_dirty(directory->volume, sector, offset, offset + 1);
  }
  fat_slots_changed(directory, entry.first_slot, entry.slot + 1);
  return 0;
}

bool fat_directory_is_empty(fat_directory* directory) {
  std::uint32_t slot = 0;
  fat_entry entry;
  for (;;) {
    int found = fat_next_entry(directory, &slot, &entry);
    if (found == 0) return true;
    if (found < 0) return false;
    if (!fat_is_dot_entry(entry)) return false;
  }
}

}  // namespace flopgen
