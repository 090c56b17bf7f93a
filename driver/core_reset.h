// What the program's own layers hold of a run, above the platform's
// (platform/run_reset.h), which cannot reach them.
#pragma once

namespace flopgen {

// No language chosen and nothing said, as at process start; main calls it
// first, as program_start calls program_reset.
void core_reset();

}  // namespace flopgen
