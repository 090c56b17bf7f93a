#include "tests/write_faults.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos/dos.h"

namespace flopgen_test {

const char* const fault_names[] = {"none", "EIO", "ENOSPC", "half, then EIO", "kill", "kill, sector-torn",
                                   "folder sync marked", "folder sync EIO"};

std::vector<fault_plan> write_fault_plans(fault_kind fault, int nth, long asked) {
  switch (fault) {
    case fault_eio:
      return {fails(fault_write_at, EIO).on_call(nth)};
    case fault_enospc:
      return {fails(fault_write_at, ENOSPC).on_call(nth)};
    case fault_half_then_eio:
      // The second plan does not see the call the first one takes: its n-th
      // is the write after the short one.
      return {fails(fault_write_at, EIO).on_call(nth).moving_only(asked / 2), fails(fault_write_at, EIO).on_call(nth)};
    case fault_kill:
      return {fails(fault_write_at, 0).on_call(nth).killing()};
    case fault_kill_torn:
      // A power cut in the middle of a request: whole sectors of it landed.
      return {fails(fault_write_at, 0).on_call(nth).moving_only(asked / 2 / 512 * 512).killing()};
    case folder_sync_marked:
      return {at(fault_sync_folder, [] {
                // After what the program said so far, so the mark stands where the sync came.
                flopgen::_flushall();
                if (::write(1, folder_sync_mark, sizeof folder_sync_mark - 1) < 0) std::abort();
              }).from_then_on()};
    case folder_sync_eio:
      return {fails(fault_sync_folder, EIO).on_call(nth)};
    default:
      return {};
  }
}

std::vector<std::vector<bool>> landed_parts(std::size_t n, std::size_t all_up_to) {
  std::vector<std::vector<bool>> parts;
  if (n <= all_up_to) {
    for (unsigned long mask = 0; mask < (1ul << n); ++mask) {
      std::vector<bool> part(n);
      for (std::size_t k = 0; k < n; ++k) part[k] = (mask >> k & 1u) != 0;
      parts.push_back(part);
    }
    return parts;
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<bool> alone(n, false), all_but(n, true);
    alone[k] = true;
    all_but[k] = false;
    parts.push_back(alone);
    parts.push_back(all_but);
  }
  return parts;
}

}  // namespace flopgen_test
