// Process entry: the inherited descriptors and signals put right, priority
// request, one command, exit status (or the end by a caught termination
// signal).
#include <cstdio>
#include <exception>

#include "app/command_shell.h"
#include "common/console.h"
#include "common/lock_wait_notice.h"
#include "common/messages.h"
#include "platform/interruption.h"
#include "platform/process_priority.h"
#include "platform/process_start.h"

int main(int argc, char** argv) {
  tarnwick::fillClosedStandardDescriptors();
  tarnwick::ignoreSignalsOfFailedWrites();
  tarnwick::noticeLockWaits();
  if (!tarnwick::requestHighestPriority())
    tarnwick::printText(tarnwick::messages::kPriorityRefused);
  tarnwick::ExitStatus status = tarnwick::ExitStatus::success;
  try {
    const tarnwick::CommandShell shell(argc, argv);
    status = shell.status();
  } catch (const std::exception& error) {
    status = tarnwick::printFatal(error.what());
  }
  status = tarnwick::worse(status, tarnwick::finishOutput());
  // An interrupted command has undone its work by now; the shell is to see
  // it ended by the signal, so that a loop or script stops there too.
  tarnwick::endByCaughtSignal();
  return static_cast<int>(status);
}
