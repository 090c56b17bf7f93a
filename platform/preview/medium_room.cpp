/*
 * Turns two fixed diskette capacities, counted in boot-sector-sized units, into the room a blank
 * one offers, and passes a host path to the medium probe with the current run's drives.
 */
#include "platform/preview/medium_room.h"

#include "platform/fat/fat_boot.h"
#include "platform/fat/fat_layout.h"
#include "platform/services/run_state.h"

namespace flopgen {

namespace {

constexpr long long high_density_bytes = 2880LL * fat_boot_sector_size;
constexpr long long extra_density_bytes = 5760LL * fat_boot_sector_size;

}  // namespace

medium_room diskette_room() { return blank_diskette_room(high_density_bytes); }

medium_room largest_diskette_room() { return blank_diskette_room(extra_density_bytes); }

medium_probe look_at_medium_without_writing(const char* path) { return probe_medium(the_run().drives, path); }

}  // namespace flopgen
