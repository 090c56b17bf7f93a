/*
 * Holds one handler and one settings list for the process; both are kept as bare pointers, so a
 * list must stay alive until it is replaced or cleared.
 */
#include "platform/dos/run_events.h"

namespace flopgen {

namespace {

run_event_handler connected = nullptr;
const char* const* settings_for_child = nullptr;
const char* const no_settings[] = {nullptr};

}  // namespace

void connect_run_events(run_event_handler handler) { connected = handler; }

int raise_run_event(run_event event) { return connected != nullptr ? connected(event) : 0; }

void set_child_settings(const char* const* settings) { settings_for_child = settings; }

const char* const* child_settings() { return settings_for_child != nullptr ? settings_for_child : no_settings; }

}  // namespace flopgen
