// Every test process meets the run's events as the program's start-up has
// them met: a key wait lets the drives go, a command sees what was written.
#include <gtest/gtest.h>

#include "platform/drives/drives.h"

namespace {

struct run_events_connected : ::testing::Environment {
  void SetUp() override { flopgen::connect_run_events(flopgen::drives_meet_run_event); }
};

const ::testing::Environment* const connected = ::testing::AddGlobalTestEnvironment(new run_events_connected);

}  // namespace
