// What running commands says once per run.
#pragma once

namespace flopgen {

// Nothing said of the commands run, as at process start.
void process_spawn_reset();

}  // namespace flopgen
