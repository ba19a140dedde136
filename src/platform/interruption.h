// Termination requests (SIGINT, SIGTERM, SIGHUP) during work that must not
// be left half done. Once watched, a signal only raises a flag; the command
// in progress polls it, undoes its partial work and ends with a failure.
#pragma once

namespace tarnwick {

void watchTerminationSignals();
bool terminationRequested();

}  // namespace tarnwick
