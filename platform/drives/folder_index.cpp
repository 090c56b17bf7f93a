/*
 * Answers which names a host folder holds, and which of them matches a wanted name ignoring case,
 * from a few folders kept in drives.index. Each such query first asks the host for the folder's
 * marks; a slot with the same device, inode and two change times is used as it is, otherwise the
 * folder is listed again. A change by this program goes between folder_change_begin and
 * folder_change_done, which patches the slot instead of having it reread.
 */
#include "platform/drives/folder_index.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos/dos.h"
#include "platform/drives/drive_set.h"

namespace flopgen {

namespace {

std::string fold(const char* name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

bool same_folder(const host_file_info& a, const host_file_info& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool same_marks(const host_file_info& a, const host_file_info& b) {
  return same_folder(a, b) && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

// Matched by identity alone, so a folder that changed gets its old slot back and never fills two.
folder_entry* slot_of(folder_index& index, const host_file_info& marks) {
  for (folder_entry& slot : index.slots) {
    if (slot.valid && same_folder(slot.marks, marks)) return &slot;
  }
  return nullptr;
}

// Both sets change together. Adding a name already there, as when a create opens an existing file,
// does nothing.
void add_name(folder_entry* slot, const std::string& name) {
  slot->names.insert(name);
  slot->folded.emplace(fold(name.c_str()), name);
}

void remove_name(folder_entry* slot, const std::string& name) {
  slot->names.erase(name);
  slot->folded.erase({fold(name.c_str()), name});
}

bool collect_name(const char* name, void* context) {
  add_name(static_cast<folder_entry*>(context), name);
  return true;
}

folder_entry* read_folder(folder_index& index, int dir_fd, const host_file_info& marks) {
  folder_entry* slot = slot_of(index, marks);
  if (slot == nullptr) {
    slot = &index.slots[index.next_slot];
    index.next_slot = (index.next_slot + 1) % folder_index_slots;
  }
  // Invalid until the listing is complete, so a failure leaves no partial set of names in use.
  slot->valid = false;
  slot->names.clear();
  slot->folded.clear();
  if (host->list_names(dir_fd, collect_name, slot) != 0) {
    int why = errno;
    slot->names.clear();
    slot->folded.clear();
    errno = why;
    return nullptr;
  }
  // These marks were taken before the listing: a change during it that moves them makes the next
  // use read again.
  slot->marks = marks;
  slot->valid = true;
  return slot;
}

folder_entry* entry_of(folder_index& index, int dir_fd, bool afresh) {
  host_file_info marks;
  if (host->info_at(dir_fd, "", false, &marks) != 0) return nullptr;
  folder_entry* slot = slot_of(index, marks);
  if (slot != nullptr && !afresh && same_marks(slot->marks, marks)) return slot;
  return read_folder(index, dir_fd, marks);
}

}  // namespace

// The result points into the slot: a reread, the slot's reuse or a forget alters it under the
// caller.
const std::set<std::string>* folder_names_of(drive_set& drives, int dir_fd, bool afresh) {
  folder_entry* slot = entry_of(drives.index, dir_fd, afresh);
  return slot != nullptr ? &slot->names : nullptr;
}

int folder_case_match(drive_set& drives, int dir_fd, const char* wanted, char* actual) {
  folder_entry* slot = entry_of(drives.index, dir_fd, false);
  if (slot == nullptr) return -1;
  std::string folded = fold(wanted);
  // The empty second part sorts before any real name. With "README" and "ReadMe" present, "readme"
  // folds to "README" and lands on "README", as 'E' sorts before 'e'.
  auto at = slot->folded.lower_bound({folded, std::string()});
  if (at == slot->folded.end() || at->first != folded) return 0;
  // Folding keeps the length, so no other name of this fold would fit either.
  if (at->second.size() > static_cast<std::size_t>(max_name_length)) return 0;
  std::strcpy(actual, at->second.c_str());
  return 1;
}

folder_change folder_change_begin(int dir_fd) {
  folder_change change{dir_fd, false, {}};
  change.known = host->info_at(dir_fd, "", false, &change.before) == 0;
  return change;
}

void folder_change_done(drive_set& drives, const folder_change& change, const char* name,
                        folder_change_outcome outcome) {
  // The caller still reads errno for the change itself, so the host call here must not disturb it.
  int why = errno;
  host_file_info after;
  if (host->info_at(change.dir_fd, "", false, &after) != 0) {
    folder_index_forget(drives);
    errno = why;
    return;
  }
  folder_entry* slot = slot_of(drives.index, after);
  errno = why;
  if (slot == nullptr) return;
  // Kept only when it was true just before: nothing else changed it since.
  if (!change.known || !same_marks(slot->marks, change.before)) {
    // Marks equal to the later ones mean the names are current despite the mismatch.
    if (!same_marks(slot->marks, after)) slot->valid = false;
    return;
  }
  if (outcome == folder_name_added) add_name(slot, name);
  if (outcome == folder_name_removed) remove_name(slot, name);
  // A failed change can still have altered the folder, such as a name removed but not created
  // again.
  if (outcome == folder_change_failed && !same_marks(change.before, after)) {
    slot->valid = false;
    return;
  }
  // Without the new marks, this program's own change would look like a foreign one.
  slot->marks = after;
}

unsigned folder_index_generation(const drive_set& drives) { return drives.index.generation; }

void folder_index_forget(drive_set& drives) {
  // Held listings and the last file read carry the old count and stop matching.
  ++drives.index.generation;
  for (folder_entry& slot : drives.index.slots) {
    slot.valid = false;
    slot.names.clear();
    slot.folded.clear();
  }
}

int look_up_name_seen(drive_set& drives, int dir_fd, const char* wanted, char* actual, host_file_info* seen,
                      bool* described) {
  *described = false;
  if (std::strcmp(wanted, "..") == 0) {
    std::strcpy(actual, wanted);
    return 1;
  }
  // The exact name wins even where another case of it sorts first.
  if (host->info_at(dir_fd, wanted, false, seen) == 0) {
    std::strcpy(actual, wanted);
    *described = true;
    return 1;
  }
  if (errno != ENOENT) return -1;
  return folder_case_match(drives, dir_fd, wanted, actual);
}

// Only a relative host path keeps "..", which always leads somewhere.
int look_up_name(drive_set& drives, int dir_fd, const char* wanted, char* actual) {
  host_file_info seen;
  bool described = false;
  return look_up_name_seen(drives, dir_fd, wanted, actual, &seen, &described);
}

}  // namespace flopgen
