// The run's own descriptors 0, 1 and 2.
#pragma once

namespace flopgen {

// Each of 0, 1 and 2 that is closed is opened on /dev/null (0 for reading,
// 1 and 2 for writing), inherited by commands the run starts: a medium the
// run opens later would otherwise take its number and get the console's
// bytes. False when one cannot be opened.
bool open_missing_standard_descriptors();

}  // namespace flopgen
