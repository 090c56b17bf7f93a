/*
 * Checks one disk directory of the layout against the room of the medium it goes to. check_disk
 * lists the directory and hands its entries, without the dot names, to check_entry, which counts a
 * file, looks at it and passes it on to the root plan and the date check. The plan gathers
 * clusters and root entries over the whole listing, and report_disk weighs them against the room
 * at the end.
 */
#include "layout_check/disk_check.h"

#include <cstring>

#include "platform/preview/fat_needs.h"
#include "platform/preview/layout_file.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_time.h"

namespace flopgen {

namespace {

constexpr int path_size = max_path_length + 1;
// DOS error 18 is the ordinary end of a listing; check_disk takes another code as a failure.
constexpr unsigned no_more_files = 18;
constexpr unsigned path_not_found = 3;
// The label the run gives each diskette before its files are copied.
constexpr std::uint8_t run_label[11] = {'Z', 'U', '_', 'O', 'R', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr const char* stops = "the run stops at this file";

struct disk_totals {
  unsigned files = 0;
  long long bytes = 0;
};

bool is_dot_name(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// What keeps the copy from reading the file; false when nothing does.
bool unreadable(check_report* report, const char* disk, const char* name, const layout_file_facts& facts) {
  // True leaves the file out of the plan and the date check. That is not the same as reporting it:
  // a file that cannot be read is reported and still planned.
  switch (facts.kind) {
    case layout_plain_file:
      return false;
    case layout_special:
      report_problem(report, disk, name, "is no plain file (a pipe, socket or device): %s", stops);
      return true;
    case layout_unreadable:
      report_problem(report, disk, name, "cannot be read (%s): %s", std::strerror(facts.error), stops);
      return false;  // planned all the same: its bytes are the layout's
    case layout_dangling_link:
      report_problem(report, disk, name, "is a symbolic link to nothing: %s", stops);
      return true;
    case layout_folder:
      report_problem(report, disk, name, "is a folder: the copy skips it and what it holds");
      return true;
    default:
      report_problem(report, disk, name, "is gone since it was listed: %s", stops);
      return true;
  }
}

void plan_file(check_report* report, const char* disk, const char* name, long long size, fat_root_plan* plan) {
  medium_room largest = largest_diskette_room();
  long long largest_bytes = static_cast<long long>(largest.clusters) * largest.cluster_bytes;
  // Reported but not left out: the file still goes to the plan below, where its name is checked
  // too.
  if (size > largest_bytes) {
    report_problem(report, disk, name, "is %ld bytes, larger than any diskette (a 2.88 MB one holds %ld): split it",
                   static_cast<long>(size), static_cast<long>(largest_bytes));
  }
  fat_need need = fat_plan_file(plan, name, size);
  switch (need.refusal) {
    case fat_need_same_name:
      report_problem(report, disk, name, "comes to the same name on the diskette as %s, copied before it: %s",
                     plan->entries[need.same_as].host_name.c_str(), stops);
      break;
    case fat_need_device_name:
      report_problem(report, disk, name, "is the DOS device name %s, which DOS opens instead of a file: %s",
                     need.device, stops);
      break;
    case fat_need_no_name:
      report_problem(report, disk, name, "no FAT name can hold it: %s", stops);
      break;
    default:
      break;
  }
}

// The copy gives the file the layout's date, which a FAT diskette holds
// from 1980 to 2107 only; a folder drive keeps any.
void check_date(check_report* report, const char* disk, const char* name, const char* path) {
  struct _stat status;
  char why[128];
  // folder_told comes from room_for_disk, which must therefore run before the files are checked.
  if (report->folder_told || _stat(path, &status) != 0 || !dos_stamp_clamp_text(status.st_mtime, why, sizeof why)) {
    return;
  }
  report_problem(report, disk, name, "%s", why);
}

void check_entry(check_report* report, const char* disk, const char* disk_directory, const find_t& entry,
                 fat_root_plan* plan, disk_totals* totals) {
  const char* name = entry.name;
  if ((entry.attrib & _A_SUBDIR) != 0) {
    report_problem(report, disk, name, "is a folder: the copy skips it and what it holds");
    return;
  }
  // Counted before the tests below, so the totals include files that are then refused and can
  // exceed what the plan holds.
  ++totals->files;
  totals->bytes += entry.size;
  // The listing shows a backslash as '?': no path names such a file.
  if (std::strpbrk(name, "?*") != nullptr) {
    report_problem(report, disk, name, "holds a backslash or a wildcard, which no DOS path can hold: %s", stops);
    return;
  }
  char path[path_size];
  // A negative result means that the joined path does not fit the buffer.
  if (_snprintf(path, sizeof path, "%s\\%s", disk_directory, name) < 0) {
    report_problem(report, disk, name, "its path is longer than any the run takes: %s", stops);
    return;
  }
  if (unreadable(report, disk, name, look_at_layout_file(path))) return;
  plan_file(report, disk, name, entry.size, plan);
  check_date(report, disk, name, path);
}

}  // namespace

void check_disk(check_report* report, const char* language, unsigned number, const char* disk_directory) {
  char disk[32];
  _snprintf(disk, sizeof disk, "%s disk %u", language, number);
  // Taken before room_for_disk, so that trouble it reports with the medium counts against this
  // disk.
  unsigned problems_before = report->problems;
  medium_room room = room_for_disk(report, disk, number);
  begin_disk(report);
  fat_root_plan plan = fat_plan_root(room.cluster_bytes, run_label);
  disk_totals totals;
  char pattern[path_size];
  // Keeps this value when the pattern below does not fit, so the listing is skipped and the disk
  // is reported as no folder that can be listed.
  unsigned listed = path_not_found;
  find_t entry;
  if (_snprintf(pattern, sizeof pattern, "%s\\*.*", disk_directory) >= 0) {
    // DOS leaves hidden, system and directory entries out of a listing unless their attributes are
    // asked for.
    listed = _dos_findfirst(pattern, _A_RDONLY | _A_HIDDEN | _A_SYSTEM | _A_SUBDIR, &entry);
  }
  for (; listed == 0; listed = _dos_findnext(&entry)) {
    if (!is_dot_name(entry.name)) check_entry(report, disk, disk_directory, entry, &plan, &totals);
  }
  // A listing can also fail partway. The files counted up to then still go into the disk's line,
  // with this problem below it.
  if (listed != no_more_files) {
    char shown[path_size];
    with_host_separators(disk_directory, shown, sizeof shown);
    if (listed == path_not_found) {
      report_problem(report, disk, nullptr, "%s is no folder that can be listed: the run stops at this disk", shown);
    } else {
      report_problem(report, disk, nullptr, "%s cannot be listed (DOS error %u): the run stops at this disk", shown,
                     listed);
    }
  }
  // The comparison is made before report_disk adds its own problems of space, which it judges for
  // itself.
  report_disk(report, disk, totals.files, totals.bytes, plan.clusters, plan.slots, room,
              report->problems == problems_before);
}

}  // namespace flopgen
