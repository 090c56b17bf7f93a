// Every test process says notices as the program's start-up has them: a
// notice ends the program's open line first.
#include <gtest/gtest.h>

#include "platform/console/console_output.h"
#include "platform/dos/notices.h"

namespace {

struct notices_connected : ::testing::Environment {
  void SetUp() override { flopgen::notices_connect(flopgen::console_say_notice); }
};

const ::testing::Environment* const connected = ::testing::AddGlobalTestEnvironment(new notices_connected);

}  // namespace
