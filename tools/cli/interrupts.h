// SIGINT and SIGTERM while a multiplex session runs: instead of dying with
// the session half done, korvane-cli notes the signal and wakes its waits,
// so that it can end the session, remove what it wrote and exit.
#pragma once

namespace cli {

// Catches SIGINT and SIGTERM from now on. Call once, before any thread is
// started. A second signal of either kind ends the process at once.
void catchInterrupts();

// The signal caught so far, or 0.
int interruptSignal();

// A descriptor that becomes readable once a signal was caught (for poll),
// or -1 when catchInterrupts() was not called.
int interruptFd();

// 128 + the signal, the usual status of a run ended by that signal.
inline int interruptStatus(int signal) { return 128 + signal; }

}  // namespace cli
