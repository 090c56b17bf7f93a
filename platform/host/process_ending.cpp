#include "platform/host/process_ending.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>

namespace flopgen {

namespace {

// The signals whose default action ends the process, but SIGPIPE and
// SIGXFSZ; the real-time ones are added where they are set up.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR, SIGSYS,
};
constexpr int failed_write_signals[] = {SIGPIPE, SIGXFSZ};

// The process's, not a run's: the handlers and the exit hook are set once,
// and what is to be undone stays registered for every way out after.
constexpr int undo_room = 4;
void (*volatile undos[undo_room])() = {};
volatile sig_atomic_t undo_count = 0;
bool started = false;

void on_ending_signal(int signal_number) {
  int saved_errno = errno;
  process_ending_run_undos();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
  // A signal whose default is ignored by now has ended nothing: on we go.
  errno = saved_errno;
}

bool ignored_at_start(int signal_number) {
  struct sigaction found {};
  return sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

void handle(int signal_number) {
  if (ignored_at_start(signal_number)) return;
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  // The others wait while the undos run, so they run once at a time.
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

void ignore(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void process_ending_start() {
  if (started) return;
  started = true;
  std::atexit(process_ending_run_undos);
  for (int signal_number : ending_signals) handle(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) handle(signal_number);
  for (int signal_number : failed_write_signals) ignore(signal_number);
}

void process_ending_undo(void (*undo)()) {
  for (int i = 0; i < undo_count; ++i) {
    if (undos[i] == undo) return;
  }
  if (undo_count >= undo_room) return;
  undos[undo_count] = undo;
  undo_count = undo_count + 1;
}

void process_ending_run_undos() {
  for (int i = 0; i < undo_count; ++i) undos[i]();
}

}  // namespace flopgen
