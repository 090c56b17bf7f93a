// Every way out of the process that can still run code: exit, and each
// signal whose default action ends the process. The signals get a handler
// that does what was registered and then ends the process by the signal's
// default action, so the status is the one a shell shows for it. SIGPIPE
// and SIGXFSZ are ignored instead: a write to a closed pipe or past the
// file size limit fails (EPIPE, EFBIG) and is reported as any failed write.
#pragma once

namespace flopgen {

// Once, at start-up. A signal the run was started with ignored stays so.
void process_ending_start();

// Something to put right on every way out (at most a few), called with
// context: it runs in a signal handler too, so it may only use what is
// async-signal-safe, and may run more than once. Registered once however
// often asked, until withdrawn (when context is about to go).
void process_ending_undo(void (*undo)(void* context), void* context);
void process_ending_withdraw(void (*undo)(void* context), void* context);

// What was registered, now: before an end that bypasses exit.
void process_ending_run_undos();

}  // namespace flopgen
