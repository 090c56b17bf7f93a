// DOS's keyboard buffer. A terminal fills it as keys are typed, so the
// dialogues can throw type-ahead away; a script fills it only while the
// program waits, so every byte of the script answers one wait.
#include "platform/services/keyboard.h"

#include "platform/console/console_output.h"
#include "platform/dos/dos.h"
#include "platform/dos/run_events.h"
#include "platform/console/key_decoder.h"
#include "platform/services/process_exit.h"
#include "platform/host/terminal.h"

namespace flopgen {

namespace {

// Escape sequences arrive in one burst; a pause this long means Escape.
constexpr int terminal_sequence_timeout_ms = 30;
constexpr int script_sequence_timeout_ms = -1;

int read_console(void*, int timeout_ms) { return console_read_byte(timeout_ms); }

struct key_queue {
  int codes[8];
  int first;
  int count;
};

bool input_is_terminal = false;
key_decoder decoder = make_key_decoder({read_console, nullptr}, script_sequence_timeout_ms, false);
key_queue waiting{{}, 0, 0};

constexpr int queue_size = static_cast<int>(sizeof waiting.codes / sizeof waiting.codes[0]);

void queue_put(int code) {
  if (waiting.count == queue_size) return;
  waiting.codes[(waiting.first + waiting.count) % queue_size] = code;
  waiting.count += 1;
}

int queue_take() {
  int code = waiting.codes[waiting.first];
  waiting.first = (waiting.first + 1) % queue_size;
  waiting.count -= 1;
  return code;
}

// Decodes keys into the queue until one is there; false when no byte
// came within timeout_ms or the input has ended.
bool fill_queue(int timeout_ms) {
  while (waiting.count == 0) {
    int codes[max_key_codes];
    int count = decode_key(&decoder, timeout_ms, codes);
    if (count == key_interrupt) dos_interrupt();
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) queue_put(codes[i]);
  }
  return true;
}

// The only place the program waits for a key.
void wait_for_key() {
  raise_run_event(run_event_key_wait);
  if (!fill_queue(-1)) dos_exit(1);
}

}  // namespace

void keyboard_start(bool utf8) {
  input_is_terminal = console_input_is_terminal();
  if (input_is_terminal) {
    terminal_enter_key_mode();
    decoder = make_key_decoder({read_console, nullptr}, terminal_sequence_timeout_ms, utf8);
  } else {
    decoder = make_key_decoder({read_console, nullptr}, script_sequence_timeout_ms, false);
  }
}

int _kbhit() {
  // Asking whether a key waits is part of waiting for one.
  raise_run_event(run_event_key_wait);
  if (waiting.count == 0 && input_is_terminal) fill_queue(0);
  return waiting.count > 0 ? 1 : 0;
}

void _kbwait() {
  if (waiting.count == 0) wait_for_key();
}

int _getch() {
  _kbwait();
  return queue_take();
}

int _getche() {
  int code = _getch();
  console_echo_key(code);
  return code;
}

}  // namespace flopgen
