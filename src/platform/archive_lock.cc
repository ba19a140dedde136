// flock() locks belong to the open file, not to the process: the lock is
// released when the last descriptor of that open file is closed, at the
// latest when the process ends, however it ends.
#include "platform/archive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/interruption.h"

namespace tarnwick {
namespace {

// False where the file system cannot lock (ENOLCK, EOPNOTSUPP, ...) or a
// termination request ended the wait.
bool waitForLock(int fd, LockKind kind) {
  const int operation = kind == LockKind::exclusive ? LOCK_EX : LOCK_SH;
  while (::flock(fd, operation) != 0) {
    if (!retriesAfter(errno)) return false;
  }
  return true;
}

// The path still names the open file fd (same device and inode).
bool pathNames(const std::string& path, int fd) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool isRegular(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The file path names now, opened with the access mode of fd.
FileHandle reopen(const std::string& path, int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return FileHandle();
  int reopened;
  do {
    reopened = ::open(path.c_str(), (flags & (O_ACCMODE | O_NONBLOCK)) | O_CLOEXEC);
  } while (reopened < 0 && retriesAfter(errno));
  return FileHandle(reopened);
}

}  // namespace

ArchiveLock::ArchiveLock(const std::string& path, LockKind kind)
    : own_(FileHandle::openSource(path)) {
  acquire(own_, path, kind);
}

ArchiveLock::ArchiveLock(FileHandle& archive, const std::string& path, LockKind kind) {
  acquire(archive, path, kind);
}

void ArchiveLock::acquire(FileHandle& file, const std::string& path, LockKind kind) {
  while (file.isOpen() && isRegular(file.descriptor())) {
    if (!waitForLock(file.descriptor(), kind)) return;
    if (pathNames(path, file.descriptor())) return;
    // Replaced while we waited: the lock on the old file guards nothing.
    // Should the path name nothing now, the handle is left closed, so the
    // command cannot work on a file that is no longer the archive.
    file = reopen(path, file.descriptor());
  }
}

}  // namespace tarnwick
