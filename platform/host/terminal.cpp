// Standard input in single-key mode. The saved settings go back on every
// way out: exit, the signals that end the process (process_ending.h), and
// a stop (Ctrl+Z), after which the key mode returns when the process is
// continued.
#include "platform/host/terminal.h"
#include "platform/host/host_calls.h"
#include "platform/host/process_ending.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace flopgen {

namespace {

constexpr int input_fd = 0;

// The terminal as the process found it, and the handlers that put it
// back: the process's for its life, so a later run restores the same.
termios saved_settings;
termios key_settings;
bool settings_saved = false;
bool handlers_installed = false;
// Set at each hand-over before it is read back: nothing of it outlives one.
bool key_mode_before_child = false;
// Read in signal handlers: whether the program wants key mode, and
// whether the terminal is in it now: the terminal's own, which every way
// out of a run puts back.
volatile sig_atomic_t key_mode_wanted = 0;
volatile sig_atomic_t in_key_mode = 0;

termios key_mode_of(termios settings) {
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_lflag |= ISIG;
  // Enter as 13, and all eight bits of every byte.
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

void apply_key_mode() {
  if (tcsetattr(input_fd, TCSANOW, &key_settings) == 0) in_key_mode = 1;
}

// Safe in a signal handler: tcsetattr is async-signal-safe.
void restore_saved_settings() {
  if (in_key_mode == 0) return;
  in_key_mode = 0;
  tcsetattr(input_fd, TCSANOW, &saved_settings);
}

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

// The stop and continue handlers, which a command this run starts gets
// back at their defaults.
void install_handler(int signal_number, void (*handler)(int)) {
  set_handler(signal_number, handler);
  flopgen::host_note_signal_changed(signal_number);
}

void unblock(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Whether the terminal is the process's to set. A terminal that is not the
// controlling one (a run under setsid) has no foreground to wait for, and
// setting it stops no one: ENOTTY counts as the foreground.
bool in_foreground() {
  int saved_errno = errno;
  pid_t group = tcgetpgrp(input_fd);
  bool ours = group == getpgrp() || (group < 0 && errno == ENOTTY);
  errno = saved_errno;
  return ours;
}

// The shell has had the terminal meanwhile, however the stop came. From the
// background, setting the terminal would only stop the process again.
void return_to_key_mode() {
  if (key_mode_wanted != 0 && in_foreground()) apply_key_mode();
}

// Without a job-control shell the kernel drops the stop and no SIGCONT
// follows, so key mode is put back here as well.
void on_stop_signal(int) {
  int saved_errno = errno;
  restore_saved_settings();
  set_handler(SIGTSTP, SIG_DFL);
  unblock(SIGTSTP);
  raise(SIGTSTP);
  set_handler(SIGTSTP, on_stop_signal);
  return_to_key_mode();
  errno = saved_errno;
}

void on_continue_signal(int) {
  int saved_errno = errno;
  return_to_key_mode();
  errno = saved_errno;
}

void install_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  std::atexit(terminal_restore);
  process_ending_undo([](void*) { restore_saved_settings(); }, nullptr);
  install_handler(SIGTSTP, on_stop_signal);
  install_handler(SIGCONT, on_continue_signal);
}

// Milliseconds left of a wait that poll was interrupted in.
int remaining_ms(int timeout_ms, std::chrono::steady_clock::time_point start) {
  if (timeout_ms <= 0) return timeout_ms;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  long left = timeout_ms - static_cast<long>(spent.count());
  return left > 0 ? static_cast<int>(left) : 0;
}

// 1 when a byte (or the end) can be read, 0 on timeout, -1 on failure.
int wait_for_input(int timeout_ms) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd entry{input_fd, POLLIN, 0};
    int ready = poll(&entry, 1, remaining_ms(timeout_ms, start));
    if (ready > 0) return (entry.revents & POLLNVAL) != 0 ? -1 : 1;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

bool console_input_is_terminal() { return isatty(input_fd) != 0; }

void terminal_enter_key_mode() {
  if (!console_input_is_terminal()) return;
  if (!settings_saved) {
    if (tcgetattr(input_fd, &saved_settings) != 0) return;
    settings_saved = true;
    key_settings = key_mode_of(saved_settings);
  }
  key_mode_wanted = 1;
  install_handlers();
  apply_key_mode();
}

void terminal_restore() {
  key_mode_wanted = 0;
  restore_saved_settings();
}

void terminal_hand_to_child() {
  key_mode_before_child = key_mode_wanted != 0;
  terminal_restore();
}

void terminal_take_back_from_child() {
  if (!key_mode_before_child) return;
  key_mode_wanted = 1;
  return_to_key_mode();
}

int console_read_byte(int timeout_ms) {
  for (;;) {
    int ready = wait_for_input(timeout_ms);
    if (ready == 0) return console_no_byte;
    if (ready < 0) return console_end_of_input;
    unsigned char byte = 0;
    ssize_t count = read(input_fd, &byte, 1);
    if (count == 1) return byte;
    if (count == 0) return console_end_of_input;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (timeout_ms == 0) return console_no_byte;
      continue;
    }
    if (errno != EINTR) return console_end_of_input;
  }
}

}  // namespace flopgen
