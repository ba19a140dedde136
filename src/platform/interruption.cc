/*
 * Installs one of two handlers for the termination signals; a later installation replaces the
 * earlier one. The watching handler only stores the signal number in requested, which the polling
 * functions and retriesAfter() read. The removing handler reads the doomed variables, which
 * callers change under TerminationHeld. Both ways end in dieBy().
 */
#include "platform/interruption.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace tarnwick {
namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The caught signal, 0 while none was.
volatile std::sig_atomic_t requested = 0;

// The file a termination signal removes; written only while the signals
// are blocked, so the handler never sees half a name.
constexpr std::size_t kNameCapacity = 256;
char doomedName[kNameCapacity] = {};
volatile std::sig_atomic_t doomedDirectory = AT_FDCWD;
volatile std::sig_atomic_t doomed = 0;

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kTerminationSignals)
    sigaddset(&set, signal);
  return set;
}

// Default action, unblocked, raised: the process ends by the signal.
void dieBy(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

extern "C" void noteTermination(int signal) {
  requested = signal;
}

extern "C" void removeAndEnd(int signal) {
  const int saved = errno;
  if (doomed != 0) ::unlinkat(doomedDirectory, doomedName, 0);
  dieBy(signal);
  errno = saved;
}

bool isIgnored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void catchTerminationSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // All three signals stay blocked while a handler runs, so a second one cannot cut into the
  // removal.
  action.sa_mask = terminationSet();
  // Without SA_RESTART a blocking call fails with EINTR, which lets retriesAfter() refuse the
  // retry.
  action.sa_flags = 0;
  for (const int signal : kTerminationSignals) {
    if (!isIgnored(signal)) sigaction(signal, &action, nullptr);
  }
}

}  // namespace

void watchTerminationSignals() {
  catchTerminationSignals(noteTermination);
}

bool terminationRequested() {
  return requested != 0;
}

void endByCaughtSignal() {
  if (requested != 0) dieBy(requested);
}

void endAtTerminationSignals() {
  catchTerminationSignals(removeAndEnd);
}

void removeOnTermination(int directory, const char* name) {
  doomed = 0;
  const std::size_t length = std::strlen(name);
  // A 255-byte name and its terminator just fill the buffer; at 256 bytes doomed stays 0 and no
  // file is removed.
  if (length >= kNameCapacity) return;
  std::memcpy(doomedName, name, length + 1);
  doomedDirectory = directory;
  doomed = 1;
}

void keepOnTermination() {
  doomed = 0;
}

TerminationHeld::TerminationHeld() {
  const sigset_t set = terminationSet();
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

TerminationHeld::~TerminationHeld() {
  // Restoring the saved mask, not unblocking, lets holds nest: an inner one ending leaves the
  // signals blocked.
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool retriesAfter(int error) {
  return error == EINTR && !terminationRequested();
}

}  // namespace tarnwick
