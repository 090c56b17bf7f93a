// The ways a write to a medium is made to fail in the sweeps: an error, a
// short write and then an error, a kill, a kill with part of it landed.
#pragma once

#include <cstddef>
#include <vector>

#include "tests/fault_host.h"

namespace flopgen_test {

enum fault_kind {
  fault_none,
  fault_eio,
  fault_enospc,
  fault_half_then_eio,
  fault_kill,
  fault_kill_torn,
  folder_sync_marked,  // every sync of an image's folder writes a mark to standard output
  folder_sync_eio,     // the nth sync of an image's folder fails
};
extern const char* const fault_names[];

constexpr char folder_sync_mark[] = "[folder synced]";

// The plans that fail the nth positioned write (asked: the bytes it asks
// for), or the nth folder sync.
std::vector<fault_plan> write_fault_plans(fault_kind fault, int nth, long asked);

// Which of a phase's n writes land when a cut comes between two syncs:
// every subset up to all_up_to writes, and past that (the data) each write
// alone and all but each.
std::vector<std::vector<bool>> landed_parts(std::size_t n, std::size_t all_up_to);

}  // namespace flopgen_test
