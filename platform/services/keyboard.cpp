// DOS's keyboard buffer. A terminal fills it as keys are typed, so the
// dialogues can throw type-ahead away; a script fills it only while the
// program waits, so every byte of the script answers one wait.
#include "platform/services/keyboard.h"

#include <string>

#include "platform/console/console_output.h"
#include "platform/console/notices.h"
#include "platform/dos/dos.h"
#include "platform/drives/drives.h"
#include "platform/services/fault_answer.h"
#include "platform/services/run_state.h"
#include "platform/console/key_decoder.h"
#include "platform/services/process_exit.h"
#include "platform/host/terminal.h"

namespace flopgen {

namespace {

// Escape sequences arrive in one burst; a pause this long means Escape.
constexpr int terminal_sequence_timeout_ms = 30;
constexpr int script_sequence_timeout_ms = -1;

int read_console(void*, int timeout_ms) { return console_read_byte(timeout_ms); }

constexpr int queue_size = 8;

struct key_queue {
  int codes[queue_size];
  int first;
  int count;
};

// What a run has of the keyboard: the keys typed and not yet taken, and
// the byte the decoder read past the last key.
struct keyboard_state {
  bool input_is_terminal;
  key_decoder decoder;
  key_queue waiting;
};

// A script until keyboard_start finds a terminal.
keyboard_state keyboard_at_start() {
  return {false, make_key_decoder({read_console, nullptr}, script_sequence_timeout_ms, false), {{}, 0, 0}};
}

keyboard_state keyboard = keyboard_at_start();

void queue_put(int code) {
  key_queue& waiting = keyboard.waiting;
  if (waiting.count == queue_size) return;
  waiting.codes[(waiting.first + waiting.count) % queue_size] = code;
  waiting.count += 1;
}

int queue_take() {
  key_queue& waiting = keyboard.waiting;
  int code = waiting.codes[waiting.first];
  waiting.first = (waiting.first + 1) % queue_size;
  waiting.count -= 1;
  return code;
}

// Decodes keys into the queue until one is there; false when no byte
// came within timeout_ms or the input has ended.
bool fill_queue(int timeout_ms) {
  while (keyboard.waiting.count == 0) {
    int codes[max_key_codes];
    int count = decode_key(&keyboard.decoder, timeout_ms, codes);
    if (count == key_interrupt) dos_interrupt();
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) queue_put(codes[i]);
  }
  return true;
}

// A script that ends early ends the run as DOS would never: said, with
// the question the program was left asking.
void tell_keys_ran_out() {
  std::string question = console_question_line();
  if (question.empty()) {
    platform_notice(the_run().notices, "the keys ran out (standard input ended) while the program waited for a key");
  } else {
    platform_notice(the_run().notices, "the keys ran out (standard input ended): no key answers \"%s\"",
                    question.c_str());
  }
}

// Waits for a key in the queue; the input ending ends the run.
void wait_in_queue() {
  if (fill_queue(-1)) return;
  tell_keys_ran_out();
  dos_exit(1);
}

// The only place the program waits for a key.
void wait_for_key() {
  drives_call([] { return drives_key_wait(the_run().drives); });
  wait_in_queue();
}

}  // namespace

void keyboard_start(bool utf8) {
  keyboard.input_is_terminal = console_input_is_terminal();
  if (keyboard.input_is_terminal) {
    terminal_enter_key_mode();
    keyboard.decoder = make_key_decoder({read_console, nullptr}, terminal_sequence_timeout_ms, utf8);
  } else {
    keyboard.decoder = make_key_decoder({read_console, nullptr}, script_sequence_timeout_ms, false);
  }
}

void keyboard_reset() { keyboard = keyboard_at_start(); }

bool keyboard_at_terminal() { return keyboard.input_is_terminal; }

void keyboard_discard_typed() {
  keyboard.waiting.count = 0;
  while (keyboard.input_is_terminal && fill_queue(0)) keyboard.waiting.count = 0;
}

int keyboard_platform_key() {
  if (keyboard.waiting.count == 0) wait_in_queue();
  int code = queue_take();
  if (code != 0) return code;
  // The second code of a two-code key is no character typed.
  if (keyboard.waiting.count == 0) wait_in_queue();
  queue_take();
  return -1;
}

int _kbhit() {
  // Asking whether a key waits is part of waiting for one.
  drives_call([] { return drives_key_wait(the_run().drives); });
  if (keyboard.waiting.count == 0 && keyboard.input_is_terminal) fill_queue(0);
  return keyboard.waiting.count > 0 ? 1 : 0;
}

void _kbwait() {
  if (keyboard.waiting.count == 0) wait_for_key();
}

int _getch() {
  _kbwait();
  return queue_take();
}

int _getche() {
  int code = _getch();
  // Program output too: the key answers the program's question.
  if (code != 0) drives_call([] { return drives_write_out_progress(the_run().drives); });
  console_echo_key(code);
  return code;
}

}  // namespace flopgen
