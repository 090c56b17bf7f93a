/*
 * Passes allocation and release to the host, setting DOS's out-of-memory error when no block comes
 * back.
 */
#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/host/host_calls.h"

namespace flopgen {

void* _nmalloc(std::size_t size) {
  errno_keeper keep;
  void* block = host->allocate(size);
  if (block == nullptr) dos_fail(doserr_not_enough_memory, ENOMEM);
  return block;
}

void _nfree(void* block) { host->release(block); }

}  // namespace flopgen
