#include "platform/dos/run_events.h"

namespace flopgen {

namespace {

run_event_handler connected = nullptr;

}  // namespace

void connect_run_events(run_event_handler handler) { connected = handler; }

int raise_run_event(run_event event) { return connected != nullptr ? connected(event) : 0; }

}  // namespace flopgen
