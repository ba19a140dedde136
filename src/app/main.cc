// Process entry: priority request, one command, exit status.
#include <cstdio>
#include <exception>

#include "app/command_shell.h"
#include "common/console.h"
#include "common/messages.h"
#include "platform/process_priority.h"

int main(int argc, char** argv) {
  if (!tarnwick::requestHighestPriority())
    tarnwick::printText(tarnwick::messages::kPriorityRefused);
  try {
    const tarnwick::CommandShell shell(argc, argv);
  } catch (const std::exception& error) {
    tarnwick::printFatal(error.what());
  }
  tarnwick::finishOutput();
  return static_cast<int>(tarnwick::exitStatus());
}
