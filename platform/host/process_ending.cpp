#include "platform/host/process_ending.h"

#include <cerrno>
#include <csignal>

#include "platform/host/host_calls.h"

namespace flopgen {

namespace {

// The process's, not a run's: the handlers and the exit hook are set once,
// and what is to be undone stays registered for every way out after.
constexpr int undo_room = 4;
struct undo_slot {
  void (*volatile undo)(void* context);
  void* volatile context;
};
undo_slot undos[undo_room] = {};
volatile sig_atomic_t undo_count = 0;
bool started = false;

void on_ending_signal(int signal_number) {
  int saved_errno = errno;
  process_ending_run_undos();
  host_end_by_signal(signal_number);
  // A signal whose default is ignored by now has ended nothing: on we go.
  errno = saved_errno;
}

}  // namespace

void process_ending_start() {
  if (started) return;
  started = true;
  host_at_exit(process_ending_run_undos);
  host_handle_ending_signals(on_ending_signal);
}
void process_ending_undo(void (*undo)(void* context), void* context) {
  int free_slot = -1;
  for (int i = 0; i < undo_count; ++i) {
    if (undos[i].undo == undo && undos[i].context == context) return;
    if (undos[i].undo == nullptr && free_slot < 0) free_slot = i;
  }
  if (free_slot < 0 && undo_count >= undo_room) return;
  int slot = free_slot >= 0 ? free_slot : static_cast<int>(undo_count);
  // The context first: a handler sees the slot only once it is whole.
  undos[slot].context = context;
  undos[slot].undo = undo;
  if (free_slot < 0) undo_count = undo_count + 1;
}

void process_ending_withdraw(void (*undo)(void* context), void* context) {
  for (int i = 0; i < undo_count; ++i) {
    if (undos[i].undo == undo && undos[i].context == context) undos[i].undo = nullptr;
  }
}

void process_ending_run_undos() {
  for (int i = 0; i < undo_count; ++i) {
    void (*undo)(void*) = undos[i].undo;
    if (undo != nullptr) undo(undos[i].context);
  }
}

}  // namespace flopgen
