// flock() locks belong to the open file, not to the process: the lock is
// released when the last descriptor of that open file is closed, at the
// latest when the process ends, however it ends.
#include "platform/archive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/interruption.h"

namespace tarnwick {
namespace {

LockWaitNotice lockWaitNotice = nullptr;
constexpr long kNoticeDelaySeconds = 1;

volatile std::sig_atomic_t ticks = 0;

extern "C" void countTick(int) {
  ticks = ticks + 1;
}

// A SIGALRM each second while it lives, each interrupting the wait for the
// lock: a tick that comes just before the wait begins is followed by
// another one inside it.
class Ticker final {
 public:
  Ticker() {
    struct sigaction action {};
    action.sa_handler = countTick;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait is to be interrupted
    ::sigaction(SIGALRM, &action, &previous_);
    const itimerval every{{kNoticeDelaySeconds, 0}, {kNoticeDelaySeconds, 0}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~Ticker() {
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous_, nullptr);
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  struct sigaction previous_ {};
};

// Waits with the notice: told once the wait has lasted a second, and again
// when it is over.
bool waitTelling(int fd, int operation, const std::string& path) {
  ticks = 0;
  const Ticker ticker;
  bool told = false;
  bool locked = true;
  while (::flock(fd, operation) != 0) {
    if (!retriesAfter(errno)) {
      locked = false;
      break;
    }
    if (ticks > 0 && !told) {
      lockWaitNotice(path, true);
      told = true;
    }
  }
  if (told) lockWaitNotice(path, false);
  return locked;
}

// False where the file system cannot lock (ENOLCK, EOPNOTSUPP, ...) or a
// termination request ended the wait.
bool waitForLock(int fd, LockKind kind, const std::string& path) {
  const int operation = kind == LockKind::exclusive ? LOCK_EX : LOCK_SH;
  if (::flock(fd, operation | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return false;
  if (lockWaitNotice != nullptr) return waitTelling(fd, operation, path);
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

void setLockWaitNotice(LockWaitNotice notice) {
  lockWaitNotice = notice;
}

ArchiveLock::ArchiveLock(const std::string& path, LockKind kind)
    : own_(FileHandle::openSource(path)) {
  acquire(own_, path, kind);
}

ArchiveLock::ArchiveLock(FileHandle& archive, const std::string& path, LockKind kind) {
  acquire(archive, path, kind);
}

void ArchiveLock::acquire(FileHandle& file, const std::string& path, LockKind kind) {
  while (file.isOpen() && isRegular(file.descriptor())) {
    if (!waitForLock(file.descriptor(), kind, path)) return;
    if (pathNames(path, file.descriptor())) return;
    // Replaced while we waited: the lock on the old file guards nothing.
    // Should the path name nothing now, the handle is left closed, so the
    // command cannot work on a file that is no longer the archive.
    file = reopen(path, file.descriptor());
  }
}

}  // namespace tarnwick
