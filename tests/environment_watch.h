// Fails the test that leaves this process's environment changed: the test
// binary runs as one process too, and scoped_environment is what takes a
// setting back.
#pragma once

namespace flopgen_test {

// Installs the check around every test that starts from now on.
void watch_environment_of_every_test();

}  // namespace flopgen_test
