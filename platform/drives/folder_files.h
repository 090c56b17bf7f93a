// The open files of a folder drive: opened, read, written and closed on the
// host, and what a change of this program's or a file just read tells the
// folder drive's other calls.
#pragma once

#include <string>
#include <vector>

#include "platform/drives/drive_ops.h"
#include "platform/drives/host_tree.h"
#include "platform/host/host_calls.h"

namespace flopgen {

struct folder_file;

// The file last read and closed, as its descriptor showed it: the answer to
// describing its path when no other folder call came in between. Read from
// a listed folder it is the listing's; opened by its path alone, the path
// is asked whether it still names anything, as before.
struct folder_closed_read {
  bool valid;
  std::string path;
  bool on_drive;
  bool in_listing;
  unsigned generation;
  host_file_info info;
};

// What the run's folder drives hold of their files: those open now, so a
// change this program makes to one file is seen by every descriptor of
// it, and the last one read.
struct folder_file_set {
  std::vector<folder_file*> open;
  folder_closed_read last_read{};
};

// Any other folder call comes in between.
void folder_forget_last_read(drive_set& drives);
// The remembered file for path, taken once; false when there is none.
bool folder_take_last_read(drive_set& drives, const char* path, folder_closed_read* read);
// A change of ours to the file known as changed (null: any file), so every
// descriptor of it knows.
void folder_note_own_change(drive_set& drives, const host_file_info* changed);

// A file read where nothing needs to be looked up: in the folder of a
// listing under way, or where its path names it exactly; null to take the
// long way.
drive_file* folder_open_directly(drive_set& drives, const char* path, int open_flags);
// The place found for the DOS path, opened as the drive operation opens.
drive_file* folder_open(drive_set& drives, const host_place& place, const char* path, int open_flags, int permission);
int folder_read(drive_file* file, void* buffer, unsigned count);
int folder_write(drive_file* file, const void* buffer, unsigned count);
int folder_close(drive_file* file);

}  // namespace flopgen
