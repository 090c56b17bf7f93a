// The name index of a directory in use: built by one walk on first use,
// and kept true by every change made to the directory's slots.
#include "platform/fat/fat_name_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fat/fat_entries.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_names.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

using indexed_at = std::map<std::uint32_t, fat_indexed_entry>::iterator;

void forget_key(fat_name_index* index, std::uint64_t key, std::uint32_t slot) {
  if (key == 0) return;
  auto [from, to] = index->slots_by_key.equal_range(key);
  for (auto at = from; at != to; ++at) {
    if (at->second == slot) {
      index->slots_by_key.erase(at);
      return;
    }
  }
}

indexed_at forget_indexed(fat_name_index* index, indexed_at at) {
  forget_key(index, at->second.short_key, at->first);
  if (at->second.long_key != at->second.short_key) forget_key(index, at->second.long_key, at->first);
  auto count = index->short_name_counts.find(at->second.raw_name);
  if (count != index->short_name_counts.end() && --count->second == 0) index->short_name_counts.erase(count);
  return index->entries.erase(at);
}

void note_indexed(fat_name_index* index, const fat_entry& entry) {
  auto known = index->entries.find(entry.slot);
  if (known != index->entries.end()) forget_indexed(index, known);
  fat_indexed_entry indexed{};
  indexed.first_slot = entry.first_slot;
  std::memcpy(indexed.raw_name.data(), entry.raw_name, indexed.raw_name.size());
  // Only what fat_answers_to can accept is looked up by its names.
  if ((entry.attributes & fat_attribute_label) == 0 && !fat_is_dot_entry(entry)) {
    indexed.short_key = fat_short_name_key_hash(entry.short_name);
    indexed.long_key = entry.long_name[0] != '\0' ? fat_name_key_hash(entry.long_name) : 0;
  }
  if (indexed.short_key != 0) index->slots_by_key.emplace(indexed.short_key, entry.slot);
  if (indexed.long_key != 0 && indexed.long_key != indexed.short_key) index->slots_by_key.emplace(indexed.long_key, entry.slot);
  index->short_name_counts[indexed.raw_name] += 1;
  index->entries.emplace(entry.slot, indexed);
}

void note_deleted(fat_name_index* index, std::uint32_t slot, bool deleted) {
  if (deleted) {
    index->deleted_slots.insert(slot);
  } else {
    index->deleted_slots.erase(slot);
  }
}

// Which slots of [from, to) are deleted now, and where the walk stops when
// the change reached its end; false when a slot cannot be read or the end
// moved back, which the index does not follow.
bool refresh_free_slots(fat_directory* directory, fat_name_index* index, std::uint32_t from, std::uint32_t to) {
  std::uint32_t sector = 0;
  bool failed = false;
  for (std::uint32_t slot = from; slot < to && slot < index->end_slot; ++slot) {
    const std::uint8_t* raw = fat_slot(directory, slot, &sector, &failed);
    if (raw == nullptr || raw[0] == fat_end_of_directory) return false;
    note_deleted(index, slot, raw[0] == fat_deleted);
  }
  if (to < index->end_slot) return true;
  std::uint32_t slot = index->end_slot;
  for (; slot < fat_slots_per_directory_limit; ++slot) {
    const std::uint8_t* raw = fat_slot(directory, slot, &sector, &failed);
    if (raw == nullptr) {
      if (failed) return false;
      break;
    }
    if (raw[0] == fat_end_of_directory) break;
    note_deleted(index, slot, raw[0] == fat_deleted);
  }
  index->end_slot = slot;
  return true;
}

// Takes again what the walk makes of the entries slots [from, to) may have
// changed. A walk step starts afresh after a short entry and after a
// deleted slot, so it is taken from the later of the two before from, up
// to the first entry from to on, whose long name may lie in the change
// unless a deleted slot comes between. false when a slot cannot be read.
bool reindex_entries(fat_directory* directory, fat_name_index* index, std::uint32_t from, std::uint32_t to) {
  auto& entries = index->entries;
  auto before = entries.lower_bound(from);
  std::uint32_t start = before == entries.begin() ? 0 : std::prev(before)->first + 1;
  auto deleted_before = index->deleted_slots.lower_bound(from);
  if (deleted_before != index->deleted_slots.begin()) start = std::max(start, *std::prev(deleted_before) + 1);
  std::uint32_t limit = index->end_slot;
  auto deleted_after = index->deleted_slots.lower_bound(to);
  if (deleted_after != index->deleted_slots.end()) limit = std::min(limit, *deleted_after);
  auto after = entries.lower_bound(to);
  if (after != entries.end()) limit = std::min(limit, after->first + 1);
  limit = std::max(limit, to);
  for (auto at = entries.lower_bound(start); at != entries.end() && at->first < limit;) at = forget_indexed(index, at);
  std::uint32_t slot = start;
  fat_entry entry;
  for (int found; (found = fat_next_entry_before(directory, &slot, limit, &entry)) != 0;) {
    if (found < 0) return false;
    note_indexed(index, entry);
  }
  return true;
}

// The volume's indexes, the table made on first use.
std::unordered_map<std::uint32_t, fat_name_index>& indexes_of(fat_volume* volume) {
  if (volume->name_indexes == nullptr) volume->name_indexes = std::make_unique<fat_name_indexes>();
  return volume->name_indexes->by_directory;
}

}  // namespace

fat_name_index* fat_name_index_of(fat_directory* directory) {
  auto& indexes = indexes_of(directory->volume);
  auto known = indexes.find(directory->first_cluster);
  if (known != indexes.end()) return &known->second;
  fat_name_index index{};
  std::uint32_t slot = 0;
  fat_entry entry;
  for (int found; (found = fat_next_entry(directory, &slot, &entry)) != 0;) {
    if (found < 0) return nullptr;
    note_indexed(&index, entry);
  }
  index.end_slot = slot;
  for (slot = 0; slot < index.end_slot; ++slot) {
    std::uint32_t sector = 0;
    bool failed = false;
    const std::uint8_t* raw = fat_slot(directory, slot, &sector, &failed);
    if (raw == nullptr) return nullptr;
    if (raw[0] == fat_deleted) index.deleted_slots.insert(slot);
  }
  return &indexes.emplace(directory->first_cluster, std::move(index)).first->second;
}

void fat_drop_name_index(fat_directory* directory) {
  if (directory->volume->name_indexes != nullptr) indexes_of(directory->volume).erase(directory->first_cluster);
}

int fat_find_indexed(fat_directory* directory, const fat_name_index& index, const fat_wanted_name& wanted,
                     fat_entry* entry) {
  std::vector<std::uint32_t> candidates;
  // An 8.3 name answers to the name in UTF-8 and in code page 437 (as a listing gave it).
  for (std::uint64_t key :
       {fat_name_key_hash(wanted.raw), fat_name_key_hash(wanted.converted), fat_short_name_key_hash(wanted.raw)}) {
    if (key == 0) continue;
    auto [from, to] = index.slots_by_key.equal_range(key);
    for (auto at = from; at != to; ++at) candidates.push_back(at->second);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (std::uint32_t slot : candidates) {
    auto known = index.entries.find(slot);
    if (known == index.entries.end()) return -2;
    std::uint32_t at = known->second.first_slot;
    int found = fat_next_entry(directory, &at, entry);
    if (found < 0) return -1;
    if (found == 0 || entry->slot != slot) return -2;
    if (fat_answers_to(*entry, wanted)) return 1;
  }
  return 0;
}

std::uint32_t fat_free_run_start(const fat_name_index& index, std::uint32_t count) {
  std::uint32_t run_start = 0;
  std::uint32_t run = 0;
  std::uint32_t previous = 0;
  for (std::uint32_t slot : index.deleted_slots) {
    if (run == 0 || slot != previous + 1) {
      run_start = slot;
      run = 0;
    }
    run += 1;
    previous = slot;
    if (run == count) return run_start;
  }
  if (run > 0 && previous + 1 == index.end_slot) return run_start;
  return index.end_slot;
}

void fat_slots_changed(fat_directory* directory, std::uint32_t from, std::uint32_t to) {
  if (directory->volume->name_indexes == nullptr) return;
  auto& indexes = indexes_of(directory->volume);
  auto known = indexes.find(directory->first_cluster);
  if (known == indexes.end()) return;
  fat_name_index* index = &known->second;
  std::uint32_t old_end = index->end_slot;
  // The end moving past the change would bring slots the index never held.
  if (!refresh_free_slots(directory, index, from, to) || index->end_slot > std::max(old_end, to)) {
    indexes.erase(directory->first_cluster);
    return;
  }
  if (!reindex_entries(directory, index, from, to)) indexes.erase(directory->first_cluster);
}

}  // namespace flopgen
