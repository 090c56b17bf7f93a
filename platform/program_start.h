// What the platform sets up before the program's main: the console in the
// host's character set, the keyboard, and a write fault ending the run as
// DOS's Abort does. The process entry calls it; so does a test that runs the
// program in a process of its own.
#pragma once

namespace flopgen {

void program_start(bool utf8_console);

}  // namespace flopgen
