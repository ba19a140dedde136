#include "platform/interruption.h"

#include <csignal>
#include <initializer_list>

namespace tarnwick {
namespace {

volatile std::sig_atomic_t requested = 0;

extern "C" void noteTermination(int) {
  requested = 1;
}

}  // namespace

void watchTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = noteTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
}

bool terminationRequested() {
  return requested != 0;
}

}  // namespace tarnwick
