/*
 * Finds the setting of a drive letter and turns it, with a medium number, into a host path. The
 * changer test, the path and the wording of a refusal all rest on one scan for number fields, so
 * they agree on what counts as a field. A setting without a field gives the same path for every
 * medium number.
 */
#include "platform/drives/drive_settings.h"

#include <algorithm>

#include "platform/dos/dos_time.h"
#include "platform/drives/drive_set.h"
#include "platform/fat/fat_services.h"
#include "platform/host/host_conventions.h"

namespace flopgen {

namespace {

// Past the changer's number field at at ("%d", or zero-padded "%0Nd"),
// or null when at starts none.
const char* number_field_end(const char* at, int* width) {
  // at must point at a '%'.
  const char* digits = at + 1;
  bool padded = *digits == '0';
  int w = 0;
  const char* end = digits;
  // Capped so a long run of digits cannot overflow.
  for (; *end >= '0' && *end <= '9'; ++end) w = std::min(w * 10 + (*end - '0'), 10);
  // "%d" gives width 0 and "%03d" width 3; "%3d" (no leading zero) and "%010d" (width over 9) are
  // no fields and stay literal text.
  if (*end != 'd' || (w != 0 && !padded) || w > 9) return nullptr;
  *width = w;
  return end + 1;
}

// The number fields of a value, the first one's place and width; "%%" is
// a literal '%' and any other '%' stays as it is.
int find_number_field(const char* setting, const char** field, const char** after, int* width) {
  int fields = 0;
  for (const char* at = setting; *at != '\0'; ++at) {
    if (*at != '%') continue;
    if (at[1] == '%') {
      // Both signs are passed over, so the "%d" inside "%%d" is not taken for a field.
      ++at;
      continue;
    }
    int w = 0;
    const char* end = number_field_end(at, &w);
    if (end == nullptr) continue;
    if (fields++ == 0) {
      *field = at;
      *after = end;
      *width = w;
    }
    // The loop's own step then lands just after the field.
    at = end - 1;
  }
  return fields;
}

int number_fields(const char* setting) {
  const char* field = nullptr;
  const char* after = nullptr;
  int width = 0;
  return find_number_field(setting, &field, &after, &width);
}

}  // namespace

const char* drive_setting(const drive_set& drives, int drive) {
  if (drive < 0 || drive >= drive_letters) return nullptr;
  // An empty value counts as unset. The pointer returned belongs to the configuration and lasts no
  // longer than that value.
  const std::string& value = drives.configuration->drive_values[drive];
  if (!value.empty()) return value.c_str();
  return host_default_device(drive);
}

bool drive_medium_path(const char* setting, int medium, char* path) {
  const char* field = nullptr;
  const char* after = nullptr;
  int width = 0;
  if (find_number_field(setting, &field, &after, &width) > 1) return false;
  char number[16];
  int digits = 0;
  // Digits are stored last first and zeros added after them: medium 12 at width 3 is kept as "210"
  // and written out backwards as "012". Medium 0 still gets one digit.
  for (int n = medium; n > 0 || digits == 0; n /= 10) number[digits++] = static_cast<char>('0' + n % 10);
  while (digits < width) number[digits++] = '0';
  int length = 0;
  for (const char* at = setting; *at != '\0';) {
    // digits is at least 1, so this leaves space for the number or one literal character, and for
    // the closing null.
    if (length + digits >= drive_setting_room) return false;
    // field is null when the setting has none, so this never matches then.
    if (at == field) {
      for (int i = digits; i > 0; --i) path[length++] = number[i - 1];
      at = after;
      continue;
    }
    path[length++] = *at;
    at += at[0] == '%' && at[1] == '%' ? 2 : 1;
  }
  path[length] = '\0';
  return true;
}

bool drive_setting_is_changer(const char* setting) { return number_fields(setting) == 1; }

// Meant for a setting already refused: whatever does not have a second field is put down to its
// length.
const char* drive_setting_trouble(const char* setting) {
  if (number_fields(setting) > 1) return "cannot be used: it has more than one number field (%% stands for a literal %)";
  return "cannot be used: the name is too long";
}

drive_medium_name drive_medium_of(const drive_set& drives, int drive, int medium) {
  drive_medium_name name{nullptr, false, "", nullptr};
  name.setting = drive_setting(drives, drive);
  if (name.setting == nullptr) return name;
  name.changer = drive_setting_is_changer(name.setting);
  // When trouble is set, path may be empty or cut short and is not to be opened.
  if (!drive_medium_path(name.setting, medium, name.path)) name.trouble = drive_setting_trouble(name.setting);
  return name;
}

std::string drive_settings_trouble(const run_configuration& configuration) {
  for (int drive = 0; drive < drive_letters; ++drive) {
    const std::string& value = configuration.drive_values[drive];
    char path[drive_setting_room];
    // Letters left unset are passed over; the others are tried with medium 1.
    if (value.empty() || drive_medium_path(value.c_str(), 1, path)) continue;
    return std::string("drive ") + static_cast<char>('A' + drive) + ": (" + value + ") " +
           drive_setting_trouble(value.c_str());
  }
  return "";
}

long long drives_fixed_time(const drive_set& drives) {
  long long seconds = 0;
  // Any outcome but a set value falls back to the clock, not just an unset one.
  return source_date_epoch(*drives.configuration, &seconds) == source_date_set ? seconds : fat_clock_time;
}

}  // namespace flopgen
