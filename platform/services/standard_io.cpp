// The program's standard output and error, handles 1 and 2. What the
// program says may report on the diskettes, so the drives get the media in
// step before the console shows it: a failure reported goes out whole, a
// line of progress lets a device take what fills whole cylinders.
#include <cstdarg>

#include "platform/console/console_output.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/services/fault_answer.h"
#include "platform/services/run_state.h"

namespace flopgen {

namespace {

void program_output(dos_stream* stream, const char* format, va_list* args) {
  drive_set& drives = the_run().drives;
  drives_call([&] { return stream == stderr ? drives_write_out(drives) : drives_write_out_progress(drives); });
  console_print(stream, format, args);
}

}  // namespace

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  program_output(stdout, format, &args);
  va_end(args);
  return 0;
}

int fprintf(dos_stream* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  program_output(stream, format, &args);
  va_end(args);
  return 0;
}

int fflush(dos_stream* stream) { return console_flush(stream); }

int _flushall() {
  console_flush_all();
  return 2;
}

}  // namespace flopgen
