// The names of host folders in name order, kept per folder while its
// identity and change marks stay as they were when it was read or when
// this program last changed it; its own changes keep it true. Any change
// by another process moves the marks, and the folder is read afresh.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "platform/host/host_calls.h"

namespace flopgen {

struct drive_set;

struct folder_entry {
  bool valid;
  host_file_info marks;
  std::set<std::string> names;
  // (name with ASCII letters folded, name): the first of a fold is the
  // case-ignoring match that name order picks.
  std::set<std::pair<std::string, std::string>> folded;
};

// Enough for a listing nested in a listing and a copy's destination.
constexpr int folder_index_slots = 4;

// The run's index: a few folders' names, and how often it was forgotten.
struct folder_index {
  folder_entry slots[folder_index_slots] = {};
  int next_slot = 0;
  unsigned generation = 0;
};

// The folder's names, or null with errno set. afresh: read it again even
// when the marks say nothing changed (marks can be coarser than changes).
const std::set<std::string>* folder_names_of(drive_set& drives, int dir_fd, bool afresh);

// The first name in name order equal to wanted ignoring the case of ASCII
// letters: 1 found (copied to actual), 0 none, -1 failed (errno set).
int folder_case_match(drive_set& drives, int dir_fd, const char* wanted, char* actual);

// A change this program makes to a folder: taken before it, told after.
struct folder_change {
  int dir_fd;
  bool known;
  host_file_info before;
};

enum folder_change_outcome : int {
  folder_name_added,
  folder_name_removed,
  folder_change_failed,  // may or may not have changed it
};

folder_change folder_change_begin(int dir_fd);
void folder_change_done(drive_set& drives, const folder_change& change, const char* name,
                        folder_change_outcome outcome);

// Every folder is read afresh on its next use (after a child command), and
// folders held open by listings are opened again: the count tells them.
void folder_index_forget(drive_set& drives);
unsigned folder_index_generation(const drive_set& drives);

// The real name of the entry wanted in dir_fd, exactly as written first,
// then ignoring case: 1 found, 0 not there, -1 failed (errno set).
int look_up_name(drive_set& drives, int dir_fd, const char* wanted, char* actual);
// As look_up_name; an exact name's entry is kept in seen (link as link).
int look_up_name_seen(drive_set& drives, int dir_fd, const char* wanted, char* actual, host_file_info* seen,
                      bool* described);

}  // namespace flopgen
