#include "platform/nameless_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/interruption.h"

namespace tarnwick {

int openNameless(int directory, const char* path, mode_t mode) {
  // Asked once: whether /proc is there does not change while a command runs.
  static const bool nameable = ::access("/proc/self/fd", X_OK) == 0;
  if (!nameable) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd;
  do {
    fd = ::openat(directory, path, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  } while (fd < 0 && retriesAfter(errno));
  return fd;
}

// A kernel before nameless files takes the flag for O_DIRECTORY (EISDIR).
bool lacksNamelessFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

bool linkNameless(int fd, int directory, const char* name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int rc;
  do {
    rc = ::linkat(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW);
  } while (rc != 0 && retriesAfter(errno));
  return rc == 0;
}

}  // namespace tarnwick
