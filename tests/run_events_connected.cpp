// Every test process meets the run's events and says notices as the
// program's start-up has them: a key wait lets the drives go, a command
// sees what was written, a notice ends the program's open line first.
#include <gtest/gtest.h>

#include "platform/console/console_output.h"
#include "platform/dos/notices.h"
#include "platform/drives/drives.h"

namespace {

struct run_events_connected : ::testing::Environment {
  void SetUp() override {
    flopgen::connect_run_events(flopgen::drives_meet_run_event);
    flopgen::notices_connect(flopgen::console_say_notice);
  }
};

const ::testing::Environment* const connected = ::testing::AddGlobalTestEnvironment(new run_events_connected);

}  // namespace
