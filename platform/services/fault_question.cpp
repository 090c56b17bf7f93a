#include "platform/services/fault_question.h"

#include <cstdarg>

#include "platform/console/console_output.h"
#include "platform/dos/dos.h"
#include "platform/services/keyboard.h"

namespace flopgen {

namespace {

struct fault_words {
  int kind;
  const char* words;
};

constexpr fault_words question_words[] = {
    {drive_fault_not_ready, "Not ready reading"},
    {drive_fault_read, "Read fault error reading"},
    {drive_fault_write_protect, "Write protect error writing"},
    {drive_fault_write, "Write fault error writing"},
};

struct reply_key {
  char key;
  int reply;
};

constexpr reply_key reply_keys[] = {
    {'a', fault_reply_abort}, {'A', fault_reply_abort}, {'r', fault_reply_retry},
    {'R', fault_reply_retry}, {'f', fault_reply_fail},  {'F', fault_reply_fail},
};

// On standard error beside the drive's line, which the question follows.
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_print(stderr, format, &args);
  va_end(args);
  console_flush(stderr);
}

}  // namespace

void fault_question_line(const drive_fault& fault, char* text, unsigned size) {
  const char* words = "General failure reading";
  for (const fault_words& entry : question_words) {
    if (entry.kind == fault.kind) words = entry.words;
  }
  _snprintf(text, size, "%s drive %c", words, static_cast<char>('A' + fault.drive));
}

int fault_reply_of_key(int code) {
  for (const reply_key& entry : reply_keys) {
    if (entry.key == code) return entry.reply;
  }
  return -1;
}

int ask_about_fault(const drive_fault& fault) {
  char line[64];
  fault_question_line(fault, line, sizeof line);
  console_progress_end();
  if (console_line_is_open()) say("\n");
  say("%s\nAbort, Retry, Fail?", line);
  keyboard_discard_typed();
  for (;;) {
    int code = keyboard_platform_key();
    int reply = fault_reply_of_key(code);
    if (reply < 0) continue;
    say("%c\n", static_cast<char>(code));
    return reply;
  }
}

}  // namespace flopgen
