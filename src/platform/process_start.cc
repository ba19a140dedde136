#include "platform/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace tarnwick {
namespace {

constexpr int kStandardDescriptors = 3;

bool isClosed(int descriptor) {
  return ::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF;
}

// The lowest free descriptor is the one being filled, since the lower ones
// are open by now. Where /dev/null is missing (a bare chroot) the root
// directory, opened as a path only, holds the place: no write to it succeeds.
int openPlaceholder() {
  const int descriptor = ::open("/dev/null", O_RDWR);
  return descriptor >= 0 ? descriptor : ::open("/", O_PATH);
}

}  // namespace

void fillClosedStandardDescriptors() {
  for (int descriptor = 0; descriptor < kStandardDescriptors; ++descriptor) {
    if (!isClosed(descriptor)) continue;
    const int placeholder = openPlaceholder();
    if (placeholder >= 0 && placeholder != descriptor) {
      ::dup2(placeholder, descriptor);
      ::close(placeholder);
    }
  }
}

void ignoreSignalsOfFailedWrites() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : {SIGXFSZ, SIGPIPE})
    ::sigaction(signal, &ignore, nullptr);
}

}  // namespace tarnwick
