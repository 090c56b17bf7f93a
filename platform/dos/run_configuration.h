// What a run takes from its environment, read and checked once at start-up
// (run_configuration_from_environment) into the run's state, and used from
// there on; tests hand theirs in directly.
#pragma once

#include <string>

namespace flopgen {

constexpr int configured_drive_letters = 26;

// FLOPGEN_VERIFY: unset or empty leaves it to the medium's kind.
enum verify_choice { verify_by_kind, verify_on, verify_off, verify_malformed };

// SOURCE_DATE_EPOCH, the reproducible-build time: seconds since 1970 in
// decimal digits. Unset or empty is no time; anything else is malformed.
enum source_date { source_date_unset, source_date_set, source_date_malformed };

// The line that says why a malformed value is refused.
constexpr const char* source_date_malformed_text =
    "SOURCE_DATE_EPOCH must be a whole number of seconds since 1970 (decimal digits only)";

constexpr int default_lock_wait_milliseconds = 3000;

// What a command started with the program's line open finds in its
// environment ("NAME=1"), so that its own first line starts a line.
constexpr const char* line_open_setting = "FLOPGEN_LINE_OPEN=1";

struct run_configuration {
  std::string drive_values[configured_drive_letters];  // FLOPGEN_DRIVE_X; "" where unset or empty
  int medium_fds[configured_drive_letters];            // FLOPGEN_MEDIUM_FD_X; -1 where none is handed
  // FLOPGEN_MEDIUM_UNSEEN_X: the handed medium is a new image not yet at its
  // name, under this temporary name; its syncing is the handing run's.
  std::string medium_unseen[configured_drive_letters];
  // FLOPGEN_MEDIUM_HELD_X: a memory file holding the handed medium's system
  // area as the handing run left it; -1 where none is handed.
  int medium_held_fds[configured_drive_letters];
  verify_choice verify = verify_by_kind;
  source_date source_date_state = source_date_unset;
  long long source_date_seconds = 0;
  // How long a medium another program holds is waited for (FLOPGEN_LOCK_WAIT_MS).
  int lock_wait_milliseconds = default_lock_wait_milliseconds;
  bool lock_wait_malformed = false;
  // FLOPGEN_LINE_OPEN: the program that started this one left its line open.
  bool parent_line_open = false;

  run_configuration();
};

run_configuration run_configuration_from_environment();

// Why a value read cannot be used, for the one line a run ends with before
// it starts; null when every value can be. Values that name media are
// judged by the drives.
const char* run_configuration_trouble(const run_configuration& configuration);

}  // namespace flopgen
