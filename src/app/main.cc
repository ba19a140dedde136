// Process entry: the inherited descriptors and signals put right, priority
// request, one command, exit status.
#include <cstdio>
#include <exception>

#include "app/command_shell.h"
#include "common/console.h"
#include "common/messages.h"
#include "platform/process_priority.h"
#include "platform/process_start.h"

int main(int argc, char** argv) {
  tarnwick::fillClosedStandardDescriptors();
  tarnwick::ignoreSignalsOfFailedWrites();
  if (!tarnwick::requestHighestPriority())
    tarnwick::printText(tarnwick::messages::kPriorityRefused);
  tarnwick::ExitStatus status = tarnwick::ExitStatus::success;
  try {
    const tarnwick::CommandShell shell(argc, argv);
    status = shell.status();
  } catch (const std::exception& error) {
    status = tarnwick::printFatal(error.what());
  }
  return static_cast<int>(tarnwick::worse(status, tarnwick::finishOutput()));
}
