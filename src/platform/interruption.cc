#include "platform/interruption.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace tarnwick {
namespace {

volatile std::sig_atomic_t requested = 0;

extern "C" void noteTermination(int) {
  requested = 1;
}

bool isIgnored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void watchTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = noteTermination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (!isIgnored(signal)) sigaction(signal, &action, nullptr);
  }
}

bool terminationRequested() {
  return requested != 0;
}

bool retriesAfter(int error) {
  return error == EINTR && !terminationRequested();
}

}  // namespace tarnwick
