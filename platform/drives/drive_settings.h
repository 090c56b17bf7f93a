// What each drive letter is set to (the run's FLOPGEN_DRIVE_X, else the
// default device) and what a changer's value names for each medium.
#pragma once

#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/run_configuration.h"

namespace flopgen {

struct drive_set;

constexpr int drive_letters = 26;
constexpr int drive_setting_room = max_path_length + 1;

// The drive's value in the run's configuration, or null when the letter
// names no drive.
const char* drive_setting(const drive_set& drives, int drive);

// A value with one number field ("%d", "%03d") is a changer of images.
bool drive_setting_is_changer(const char* setting);
// The medium's path: the value with "%%" made '%' and the number put in
// the field; false for a value with more than one field or too long.
bool drive_medium_path(const char* setting, int medium, char* path);
// Why drive_medium_path refused the value.
const char* drive_setting_trouble(const char* setting);

// Where a drive's medium is, by its setting alone, nothing opened.
struct drive_medium_name {
  const char* setting;  // FLOPGEN_DRIVE_X or the default device; null: the letter names no drive
  bool changer;
  char path[drive_setting_room];  // the medium's host path; a changer's medium number medium
  const char* trouble;            // why the setting cannot be used, or null
};
drive_medium_name drive_medium_of(const drive_set& drives, int drive, int medium);

// For start-up: why the first value set names no medium, as one line; ""
// when every one can be used.
std::string drive_settings_trouble(const run_configuration& configuration);

// SOURCE_DATE_EPOCH as the FAT driver takes it: fat_clock_time when unset.
long long drives_fixed_time(const drive_set& drives);

}  // namespace flopgen
