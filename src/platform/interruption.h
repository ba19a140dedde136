// Termination requests (SIGINT, SIGTERM, SIGHUP) during work that must not
// be left half done. Once watched, a signal only raises a flag; the command
// in progress polls it, undoes its partial work and ends with a failure.
#pragma once

namespace tarnwick {

// Catches each termination signal that was not ignored when the process
// started: a signal the user chose to ignore (nohup ignores SIGHUP) stays
// ignored and never stops a command.
void watchTerminationSignals();
bool terminationRequested();

// Whether a system call that failed with `error` is to be made again: it
// was interrupted by a signal, and that signal was not a termination
// request (after one, the call fails and the command winds up).
bool retriesAfter(int error);

}  // namespace tarnwick
