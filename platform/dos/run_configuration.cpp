/*
 * Reads the run's settings from the environment into one run_configuration, then says what is
 * wrong with them. Reading never stops at a bad value: it records a malformed state, and
 * run_configuration_trouble turns the first one found into a line of text. Callers therefore need
 * to ask for trouble before they rely on the values.
 */
#include "platform/dos/run_configuration.h"

#include <climits>
#include <cstring>

#include "platform/host/host_conventions.h"

namespace flopgen {

namespace {

// Unset and empty are the same.
const char* value_of(const char* name) {
  const char* value = host_environment(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Decimal digits only, at most limit; false for anything else.
bool whole_number(const char* value, long long limit, long long* number) {
  // A sign, a blank or a point is refused like any other non-digit, and *number then keeps its old
  // value.
  long long total = 0;
  for (const char* at = value; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return false;
    int digit = *at - '0';
    // Tested before multiplying, so total cannot overflow even for LLONG_MAX. With limit 1048576
    // and total 104857, digit 6 passes (1048570 / 10 is 104857) and 7 is refused (104856). The
    // limit must be at least 9 for this to hold.
    if (total > (limit - digit) / 10) return false;
    total = total * 10 + digit;
  }
  *number = total;
  return value[0] != '\0';
}

// ASCII letters in any case, as DOS's VERIFY takes them.
bool is_word(const char* value, const char* word) {
  // Only value is folded, so word must be given in lower case. A shorter value fails at its
  // terminator, before anything past it is read.
  for (; *word != '\0'; ++value, ++word) {
    char c = *value >= 'A' && *value <= 'Z' ? static_cast<char>(*value - 'A' + 'a') : *value;
    if (c != *word) return false;
  }
  return *value == '\0';
}

verify_choice verify_of(const char* value) {
  if (value == nullptr) return verify_by_kind;
  if (is_word(value, "on")) return verify_on;
  if (is_word(value, "off")) return verify_off;
  return verify_malformed;
}

// A descriptor number handed by the run that started this one, or -1;
// the standard three are never a medium.
int descriptor_of(const char* value) {
  long long number = 0;
  // A malformed number gives the same -1 as an unset variable; 3 to 1048576 are accepted.
  if (value == nullptr || !whole_number(value, 1 << 20, &number) || number <= 2) return -1;
  return static_cast<int>(number);
}

// PREFIX followed by the drive's letter: FLOPGEN_DRIVE_A and the like.
const char* drive_variable(const char* prefix, int drive) {
  // drive must be 0 to 25 to give a letter from A to Z.
  std::string name = std::string(prefix) + static_cast<char>('A' + drive);
  return value_of(name.c_str());
}

void read_drive(run_configuration* configuration, int drive) {
  const char* value = drive_variable("FLOPGEN_DRIVE_", drive);
  // Null becomes "" here because a std::string cannot be assigned from a null pointer.
  configuration->drive_values[drive] = value != nullptr ? value : "";
  configuration->medium_fds[drive] = descriptor_of(drive_variable("FLOPGEN_MEDIUM_FD_", drive));
  const char* unseen = drive_variable("FLOPGEN_MEDIUM_UNSEEN_", drive);
  configuration->medium_unseen[drive] = unseen != nullptr ? unseen : "";
  configuration->medium_held_fds[drive] = descriptor_of(drive_variable("FLOPGEN_MEDIUM_HELD_", drive));
}

// 86400000, which still fits the int it is later cast to.
constexpr long long longest_lock_wait_milliseconds = 24LL * 3600 * 1000;

}  // namespace

// The descriptor arrays have no initializers in the struct, and 0 would be a real descriptor, so
// "none" has to be set here.
run_configuration::run_configuration() {
  for (int& fd : medium_fds) fd = -1;
  for (int& fd : medium_held_fds) fd = -1;
}

run_configuration run_configuration_from_environment() {
  run_configuration configuration;
  for (int drive = 0; drive < configured_drive_letters; ++drive) read_drive(&configuration, drive);
  configuration.verify = verify_of(value_of("FLOPGEN_VERIFY"));
  if (const char* epoch = value_of("SOURCE_DATE_EPOCH")) {
    bool sound = whole_number(epoch, LLONG_MAX, &configuration.source_date_seconds);
    configuration.source_date_state = sound ? source_date_set : source_date_malformed;
  }
  if (const char* wait = value_of("FLOPGEN_LOCK_WAIT_MS")) {
    long long milliseconds = 0;
    // A malformed wait leaves the default of 3000 milliseconds in place beside the flag.
    configuration.lock_wait_malformed = !whole_number(wait, longest_lock_wait_milliseconds, &milliseconds);
    if (!configuration.lock_wait_malformed) configuration.lock_wait_milliseconds = static_cast<int>(milliseconds);
  }
  // The name and the expected value are both cut from the one constant, at its '=':
  // FLOPGEN_LINE_OPEN and 1. A different value counts as not open and is not reported.
  const char* equals = std::strchr(line_open_setting, '=');
  std::string name(line_open_setting, static_cast<std::size_t>(equals - line_open_setting));
  const char* line_open = value_of(name.c_str());
  configuration.parent_line_open = line_open != nullptr && std::strcmp(line_open, equals + 1) == 0;
  return configuration;
}

// Only one line is returned even when several values are malformed: the build time comes first,
// then verify, then the lock wait.
const char* run_configuration_trouble(const run_configuration& configuration) {
  if (configuration.source_date_state == source_date_malformed) return source_date_malformed_text;
  if (configuration.verify == verify_malformed) return "FLOPGEN_VERIFY must be on or off";
  if (configuration.lock_wait_malformed) {
    return "FLOPGEN_LOCK_WAIT_MS must be a whole number of milliseconds up to a day (decimal digits only)";
  }
  return nullptr;
}

}  // namespace flopgen
