/*
 * Owns the single run_state, built lazily or replaced whole; references from the_run() die at the
 * next run_state_begin.
 */
#include "platform/services/run_state.h"

#include <memory>

namespace flopgen {

namespace {

// The one run's state this process holds.
std::unique_ptr<run_state> current;

}  // namespace

// The drives point at the member copy because configured may be a temporary.
run_state::run_state(const run_configuration& configured) : configuration(configured) {
  drives.configuration = &configuration;
  drives.notices = &notices;
}

run_state* the_run_if_any() { return current.get(); }

run_state& the_run() {
  if (current == nullptr) current = std::make_unique<run_state>(run_configuration_from_environment());
  return *current;
}

// The old state outlives the new one's construction, so configuration may refer into it.
run_state& run_state_begin(const run_configuration& configuration) {
  current = std::make_unique<run_state>(configuration);
  return *current;
}

}  // namespace flopgen
