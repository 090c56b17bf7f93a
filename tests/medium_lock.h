// The lock a run takes on its medium, for a test that plays another run.
#pragma once

#include <fcntl.h>

namespace flopgen_test {

// A write lock over the whole file, held by the open file (fd open for
// writing); false when another holds one.
inline bool lock_as_a_run_does(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

}  // namespace flopgen_test
