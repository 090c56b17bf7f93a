/*
 * Turns what happens on a drive into a line such as "drive A: (path) why" and gives it to the
 * run's notice book under a key of drive letter and kind. Since kinds have separate keys, a drive
 * that was called full can still tell of a write fault. Trouble, write faults and damage are also
 * kept in last_trouble for a program that reports on its own.
 */
#include "platform/drives/drive_notices.h"

#include <string>

#include "platform/console/notices.h"
#include "platform/dos/dos.h"
#include "platform/drives/drive_set.h"
#include "platform/drives/drives.h"

namespace flopgen {

namespace {

// Keys built by key_of start with this, and drive_notices_forget picks them by it; the two must
// stay the same.
constexpr const char* drive_key_prefix = "drive ";

// Drive 1 and "full" give "drive B: full"; the number must be 0 to 25 to yield a letter.
std::string key_of(int drive, const char* kind) {
  return std::string(drive_key_prefix) + static_cast<char>('A' + drive) + ": " + kind;
}

std::string line_of(int drive, const char* shown, const char* why) {
  return std::string("drive ") + static_cast<char>('A' + drive) + ": (" + shown + ") " + why;
}

// Room running out is said apart from the drive's trouble: the drive stays usable.
void tell_room_trouble(drive_set& drives, int drive, const char* kind, const char* why) {
  const drive_state& state = drive_at(drives, drive);
  // With a volume mounted this names the very medium, such as one image of a changer; otherwise
  // the setting, which may be null.
  const char* shown = state.volume != nullptr ? state.medium_path : drive_setting(drives, drive);
  std::string line = line_of(drive, shown != nullptr ? shown : "", why);
  // The line goes in as an argument, not as the format, because a path or setting may itself hold
  // a '%'.
  platform_notice_once(*drives.notices, key_of(drive, kind).c_str(), "%s", line.c_str());
}

}  // namespace

void drives_tell_root_full(drive_set& drives, int drive) {
  // The entry count below is read from the volume, so without one mounted there is nothing to
  // tell.
  if (drive < 0 || drive >= drive_letters || drive_at(drives, drive).volume == nullptr) return;
  char why[64];
  _snprintf(why, sizeof why, "the root directory is full (%u entries)",
            fat_medium_of(drive_at(drives, drive).volume).root_entries);
  tell_room_trouble(drives, drive, "root full", why);
}

void drives_tell_full(drive_set& drives, int drive) {
  if (drive < 0 || drive >= drive_letters) return;
  tell_room_trouble(drives, drive, "full", "the diskette is full");
}

void drive_explain(drive_set& drives, int drive, const char* shown, const char* why) {
  std::string line = line_of(drive, shown, why);
  // The key does not depend on why, so a second, different trouble of the same drive is neither
  // said nor kept: the first one stays.
  if (platform_notice_once(*drives.notices, key_of(drive, "trouble").c_str(), "%s", line.c_str())) {
    drives.last_trouble = line;
  }
}

bool drive_tell_write_fault(drive_set& drives, int drive, const char* path) {
  char letter = static_cast<char>('A' + drive);
  std::string why = std::string("write fault: the medium did not take what was written, so the diskette now in drive ") +
                    letter + ": is incomplete";
  std::string line = line_of(drive, path, why.c_str());
  if (!platform_notice_once(*drives.notices, key_of(drive, "write fault").c_str(), "%s", line.c_str())) return false;
  drives.last_trouble = line;
  return true;
}

void drive_tell_blank(drive_set& drives, int drive, const char* path) {
  platform_notice_once(*drives.notices, key_of(drive, "blank").c_str(), "%s",
                       line_of(drive, path, "held nothing: formatted as a blank diskette").c_str());
}

void drive_tell_other_diskette(drive_set& drives, int drive, const char* path) {
  platform_notice_once(*drives.notices, key_of(drive, "other diskette").c_str(), "%s",
                       line_of(drive, path, "holds another diskette than the one this disk began on: it is not "
                                            "written; put that one back").c_str());
}

void drive_tell_wipe(drive_set& drives, int drive, const char* shown, const char* what) {
  platform_notice_once(*drives.notices, key_of(drive, "wipe").c_str(), "%s", line_of(drive, shown, what).c_str());
}

void drive_tell_volume_news(drive_set& drives, int drive, const char* path, fat_news news, const char* text) {
  // Keyed by the text alone, without the drive, so the same refusal on two drives is said once.
  if (news == fat_news::name_refused) {
    platform_notice_once(*drives.notices, (std::string("name: ") + text).c_str(), "%s", text);
    return;
  }
  std::string line = line_of(drive, path, text);
  // The result is not looked at: damage is kept as the last trouble even when the line is not said
  // again.
  platform_notice_unless_repeated(*drives.notices, key_of(drive, "news").c_str(), "%s", line.c_str());
  // A refusal is why whatever was asked of the drive failed.
  if (news == fat_news::damaged) drives.last_trouble = line;
}

// The pointer is into last_trouble itself and goes stale when another trouble is kept; "" when
// there was none.
const char* drives_last_trouble(const drive_set& drives) { return drives.last_trouble.c_str(); }

void drive_notices_forget(drive_set& drives) { notices_forget(*drives.notices, drive_key_prefix); }

}  // namespace flopgen
