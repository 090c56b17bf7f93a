// What running commands says once per run.
#pragma once

namespace flopgen {

// A run starts with nothing said of the commands it runs.
void process_spawn_start();

}  // namespace flopgen
