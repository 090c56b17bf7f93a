// A directory read: the fixed root or a cluster chain, as slots of 32
// bytes through the sector cache, and the entries they hold, long names
// assembled.
#include "platform/fat/fat_entries.h"

#include <cerrno>
#include <cstring>

#include "platform/fat/fat_bytes.h"
#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_names.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

// Turns a slot number into cached bytes, and runs of slots into decoded entries. The walk fetches
// one slot at a time, gathers long-name pieces in a run local to the call, and at the next short
// entry decodes it, decides whether it is a dot entry and attaches the long name if the run fits.
// Callers carry the slot number from call to call, while the chain cursor lives in the directory.
// Name matching then works on the decoded entry alone.
std::uint32_t slots_per_cluster(const fat_volume* volume) {
  return volume->geometry.bytes_per_cluster / fat_entry_size;
}

std::uint32_t cluster_at(fat_directory* directory, std::uint32_t index) {
  return fat_chain_at(directory->volume, directory->first_cluster, directory->chain_length, index, &directory->cursor);
}

constexpr std::uint8_t dot_names[2][fat_entry_name.size + 1] = {".          ", "..         "};

// Only a subdirectory's first two slots hold its dot entries.
bool is_dot_entry(const fat_directory& directory, const fat_entry& entry) {
  // The slot test also keeps the index into dot_names within its two rows.
  if (directory.first_cluster == 0 || entry.slot > 1) return false;
  if ((entry.attributes & (fat_attribute_directory | fat_attribute_label)) != fat_attribute_directory) return false;
  return std::memcmp(entry.raw_name, dot_names[entry.slot], fat_entry_name.size) == 0;
}

void read_short_entry(const std::uint8_t* raw, std::uint32_t slot, fat_entry* entry) {
  entry->slot = slot;
  std::memcpy(entry->raw_name, raw + fat_entry_name.offset, fat_entry_name.size);
  entry->attributes = raw[fat_entry_attributes.offset];
  entry->case_flags = raw[fat_entry_case_flags.offset];
  entry->time = get_field(raw, fat_entry_write_time);
  entry->date = get_field(raw, fat_entry_write_date);
  entry->first_cluster = get_field(raw, fat_entry_first_cluster);
  entry->size = get_field(raw, fat_entry_file_size);
  if ((entry->attributes & fat_attribute_label) != 0) {
    fat_label_text(raw, entry->short_name);
  } else {
    fat_short_name_text(raw, entry->short_name);
  }
}

// Long-name pieces gathered before their short entry.
struct long_name_run {
  bool active;
  std::uint32_t first_slot;
  int expected_order;
  std::uint8_t checksum;
  int length;
  std::uint16_t units[fat_long_name_units + fat_units_per_entry];
};

// Pieces are stored last one first. With 13 units a piece, a name of three arrives as orders 3, 2,
// 1: length becomes 39, units 26 to 38 are filled first, and expected_order falls 2, 1, 0. A piece
// out of turn or with another checksum drops the run until a new last piece starts one.
void take_long_piece(const std::uint8_t* raw, std::uint32_t slot, long_name_run* run) {
  std::uint8_t order_byte = raw[fat_long_order.offset];
  int order = order_byte & fat_long_order_mask;
  if ((order_byte & fat_long_last_piece) != 0) {
    if (order == 0 || order > fat_long_order_limit) {
      run->active = false;
      return;
    }
    *run = {};
    run->active = true;
    run->first_slot = slot;
    run->checksum = raw[fat_long_checksum.offset];
    run->length = order * fat_units_per_entry;
  } else if (!run->active || order == 0 || order != run->expected_order || raw[fat_long_checksum.offset] != run->checksum) {
    run->active = false;
    return;
  }
  run->expected_order = order - 1;
  for (int i = 0; i < fat_units_per_entry; ++i) {
    run->units[(order - 1) * fat_units_per_entry + i] = static_cast<std::uint16_t>(get16(raw + fat_long_unit_offsets[i]));
  }
}

// The run counts only if it came down to piece 1 and its checksum matches this short name;
// otherwise the entry stands alone, with first_slot equal to slot.
void finish_long_name(const long_name_run& run, fat_entry* entry) {
  entry->first_slot = entry->slot;
  entry->long_name[0] = '\0';
  if (!run.active || run.expected_order != 0 || run.checksum != fat_long_name_checksum(entry->raw_name)) return;
  // A name that exactly fills its pieces has no end mark, so the gathered length bounds the scan
  // too.
  int length = 0;
  while (length < run.length && length < fat_long_name_units && run.units[length] != fat_long_name_end) ++length;
  fat_utf16_to_utf8(run.units, length, entry->long_name);
  entry->first_slot = run.first_slot;
}

}  // namespace

bool fat_open_known_directory(fat_volume* volume, std::uint32_t first_cluster, fat_directory* directory) {
  *directory = {volume, first_cluster, 0, {0, 0}};
  if (first_cluster == 0) return true;
  auto known = volume->directories.find(first_cluster);
  if (known == volume->directories.end()) {
    errno = ENOENT;
    return false;
  }
  directory->chain_length = known->second.chain_length;
  return true;
}

// With 512-byte sectors and 1024-byte clusters, slot 50 lies in chain cluster 1, that cluster's
// second sector, at byte 64.
std::uint8_t* fat_slot(fat_directory* directory, std::uint32_t slot, std::uint32_t* sector, bool* failed) {
  fat_volume* volume = directory->volume;
  const fat_geometry& g = volume->geometry;
  std::uint32_t per_sector = g.bytes_per_sector / fat_entry_size;
  *failed = false;
  if (directory->first_cluster == 0) {
    if (slot >= g.root_entry_count || slot >= g.root_sector_count * per_sector) return nullptr;
    *sector = g.root_first_sector + slot / per_sector;
  } else {
    std::uint32_t cluster = cluster_at(directory, slot / slots_per_cluster(volume));
    // The chain's end is an ordinary end of directory, so failed stays false.
    if (cluster == 0) return nullptr;
    *sector = fat_cluster_first_sector(volume, cluster) + (slot % slots_per_cluster(volume)) / per_sector;
  }
  std::uint8_t* bytes = fat_sector(volume, *sector);
  if (bytes == nullptr) {
    *failed = true;
    return nullptr;
  }
  return bytes + (slot % per_sector) * fat_entry_size;
}

// Each call starts with an empty run, so a walk begun between a long name's pieces and its short
// entry yields the short name only. At the end or on failure, *slot stays on the slot that stopped
// it.
int fat_next_entry_before(fat_directory* directory, std::uint32_t* slot, std::uint32_t limit, fat_entry* entry) {
  long_name_run run{};
  for (; *slot < limit; ++*slot) {
    std::uint32_t sector = 0;
    bool failed = false;
    const std::uint8_t* raw = fat_slot(directory, *slot, &sector, &failed);
    if (raw == nullptr) return failed ? -1 : 0;
    if (raw[0] == fat_end_of_directory) return 0;
    if (raw[0] == fat_deleted) {
      // A deleted slot between the pieces and a short entry breaks their tie.
      run.active = false;
      continue;
    }
    if (fat_is_long_piece(raw)) {
      take_long_piece(raw, *slot, &run);
      continue;
    }
    read_short_entry(raw, *slot, entry);
    // Needs the slot, attributes and raw name just read.
    entry->dot = is_dot_entry(*directory, *entry);
    finish_long_name(run, entry);
    ++*slot;
    return 1;
  }
  return 0;
}

int fat_next_entry(fat_directory* directory, std::uint32_t* slot, fat_entry* entry) {
  return fat_next_entry_before(directory, slot, fat_slots_per_directory_limit, entry);
}

bool fat_is_dot_entry(const fat_entry& entry) { return entry.dot; }

bool fat_is_false_dot_entry(const fat_entry& entry) {
  const std::uint8_t* raw = entry.raw_name;
  return !entry.dot && raw[0] == '.' && (raw[1] == ' ' || (raw[1] == '.' && raw[2] == ' '));
}

void fat_take_wanted(const char* name, fat_wanted_name* wanted) {
  // Only the pointer is kept, so the caller's string must outlive wanted.
  wanted->raw = name;
  fat_long_form(name, wanted->converted, sizeof wanted->converted);
}

bool fat_answers_to(const fat_entry& entry, const fat_wanted_name& wanted) {
  if ((entry.attributes & fat_attribute_label) != 0 || fat_is_dot_entry(entry)) return false;
  if (fat_short_name_answers(entry.short_name, wanted.raw) || fat_short_name_answers(entry.short_name, wanted.converted)) {
    return true;
  }
  // An entry without a long name must not match through its empty string.
  return entry.long_name[0] != '\0' && fat_same_name_key(entry.long_name, wanted.converted);
}

}  // namespace flopgen
