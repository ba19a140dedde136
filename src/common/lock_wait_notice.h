// The line a command shows on a terminal while it waits for another
// command's lock on its archive: a command held up by a stopped or
// suspended one (SIGSTOP, a job at Ctrl-Z) says so instead of hanging
// without a word. Only when standard error is a terminal; the line sits
// below the messages, as the progress line does, and goes when the lock
// is won.
#pragma once

#include <string>

namespace tarnwick {

// Hands showLockWait to the archive lock when standard error is a
// terminal; otherwise waits stay silent.
void noticeLockWaits();
// waiting: shows "Waiting for another command on ARCHIVE to finish...";
// otherwise takes the line away again.
void showLockWait(const std::string& path, bool waiting);

}  // namespace tarnwick
