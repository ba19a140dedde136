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

// A kernel of recent years links a file by its descriptor alone for the
// process that opened it, without a look-up through /proc; an older one
// refuses that (ENOENT) to all but a privileged process, and is asked
// through /proc from then on.
bool linkNameless(int fd, int directory, const char* name) {
  static bool byDescriptorRefused = false;
  int rc;
  if (!byDescriptorRefused) {
    do {
      rc = ::linkat(fd, "", directory, name, AT_EMPTY_PATH);
    } while (rc != 0 && retriesAfter(errno));
    if (rc == 0 || errno != ENOENT) return rc == 0;
    byDescriptorRefused = true;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  do {
    rc = ::linkat(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW);
  } while (rc != 0 && retriesAfter(errno));
  return rc == 0;
}

}  // namespace tarnwick
