#include <cerrno>

#include "dialogue/catalogue.h"
#include "diskops/diskops.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_fcntl.h"

namespace flopgen {

namespace {

constexpr unsigned block_size = 16384;

void report_open_failure(const char* path) {
  if (errno == ENOENT) {
    fprintf(stderr, msgs[16], path);
  } else if (errno == EACCES) {
    fprintf(stderr, msgs[14], path);
  } else if (errno == EMFILE) {
    fprintf(stderr, msgs[15]);
  }
}

// A short write leaves errno as an earlier failure left it; the message
// follows from that, as DOS programs see it.
void report_write_failure(const char* destination_path) {
  if (errno == EBADF) {
    fprintf(stderr, msgs[18], destination_path);
  } else if (errno == ENOSPC) {
    fprintf(stderr, msgs[19]);
  }
}

}  // namespace

int copy_the_file(const char* source_path, const char* destination_path) {
  int source = _sopen(source_path, O_BINARY | O_RDONLY, SH_DENYNO);
  if (source == -1) {
    report_open_failure(source_path);
    return 1;
  }
  int destination = _sopen(destination_path, O_BINARY | O_TRUNC | O_CREAT | O_RDWR, SH_DENYNO, S_IREAD | S_IWRITE | S_IEXEC);
  if (destination == -1) {
    _close(source);
    report_open_failure(destination_path);
    return 1;
  }
  char* buffer = static_cast<char*>(_nmalloc(block_size));
  if (buffer == nullptr) {
    fprintf(stderr, msgs[17]);
    _close(source);
    _close(destination);
    return 1;
  }
  int read_count = _read(source, buffer, block_size);
  while (read_count > 0) {
    int write_count = _write(destination, buffer, static_cast<unsigned>(read_count));
    if (write_count < read_count) {
      report_write_failure(destination_path);
      _close(source);
      _close(destination);
      _nfree(buffer);
      return 1;
    }
    read_count = _read(source, buffer, block_size);
  }
  _close(source);
  // Closing is where the last of the file may be stored; if that fails the
  // copy is not complete, whatever the writes said.
  int destination_closed = _close(destination);
  _nfree(buffer);
  if (read_count == -1) {
    fprintf(stderr, msgs[20], source_path);
    return 1;
  }
  if (destination_closed != 0) {
    report_write_failure(destination_path);
    return 1;
  }
  struct _stat status;
  if (_stat(source_path, &status) == -1) return 0;
  utimbuf times{status.st_atime, status.st_mtime};
  _utime(destination_path, &times);
  return 0;
}

}  // namespace flopgen
