// Every test runs under checks that it leaves the process as it found it.
#include <gtest/gtest.h>

#include "tests/descriptor_watch.h"
#include "tests/environment_watch.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  flopgen_test::watch_descriptors_of_every_test();
  flopgen_test::watch_environment_of_every_test();
  return RUN_ALL_TESTS();
}
