// Termination requests (SIGINT, SIGTERM, SIGHUP) during work that must not
// be left half done. Two ways to meet them: while watched, a signal only
// raises a flag, the command in progress polls it and undoes its partial
// work, and endByCaughtSignal() then ends the process by that signal; while
// ended at once, a signal removes the one unfinished file named for it and
// ends the process by that signal straight away. Either way a shell or a
// script sees a death by signal, as for any other program it interrupts.
#pragma once

#include <csignal>

namespace tarnwick {

// Catches each termination signal that was not ignored when the process
// started: a signal the user chose to ignore (nohup ignores SIGHUP) stays
// ignored and never stops a command.
void watchTerminationSignals();
bool terminationRequested();
// After the cleanup of an interrupted command: when a termination signal
// was caught, gives it back its default action and raises it again, so
// the process ends by it. Returns only when none was caught.
void endByCaughtSignal();

// The other way: each termination signal not ignored at start removes the
// file named by removeOnTermination() (if any) and ends the process by that
// signal. The name is set and cleared while TerminationHeld blocks the
// signals, together with the creation or rename of that file.
void endAtTerminationSignals();
// The file `name` in the directory open as `directory` (AT_FDCWD for the
// current one); name is at most 255 bytes.
void removeOnTermination(int directory, const char* name);
void keepOnTermination();

// Blocks the termination signals for its lifetime: a signal arriving
// meanwhile is delivered when it ends.
class TerminationHeld final {
 public:
  TerminationHeld();
  ~TerminationHeld();
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;

 private:
  sigset_t previous_{};
};

// Whether a system call that failed with `error` is to be made again: it
// was interrupted by a signal, and that signal was not a termination
// request (after one, the call fails and the command winds up).
bool retriesAfter(int error);

}  // namespace tarnwick
