// What the platform sets up before the program's main: the console in the
// host's character set, the keyboard, and a write fault ending the run as
// DOS's Abort does. The process entry calls it; so does a test that runs the
// program in a process of its own.
#pragma once

namespace flopgen {

// host_program_path: the program as it was started, whose folder and DISKS
// no drive may hold ("" when it is not known).
void program_start(bool utf8_console, const char* host_program_path);

}  // namespace flopgen
