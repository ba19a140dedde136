#include "platform/output_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/interruption.h"

namespace tarnwick {
namespace {

int openAtRetrying(int directory, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(directory, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && retriesAfter(errno));
  return fd;
}

// The directory path names, resolved beneath the current directory with no
// link followed; -1 with errno set. ENOSYS (an older kernel), and EPERM or
// EINVAL (a filter or a kernel that refuses the call or its flags) mean the
// call is not there to use.
int openBeneath(const std::string& path) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  } while (fd < 0 && retriesAfter(errno));
  return static_cast<int>(fd);
}

bool beneathMissing(int error) {
  return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG;
}

// Descends one directory at a time without following links.
int walkWithoutLinks(const std::string& path) {
  int directory = openAtRetrying(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY);
  std::size_t start = 0;
  while (directory >= 0 && start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string component = path.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    const int next =
        openAtRetrying(directory, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    ::close(directory);
    directory = next;
  }
  return directory;
}

bool isFileOf(int directory, const char* leaf, const FileHandle& keep) {
  struct stat existing {};
  struct stat kept {};
  return keep.isOpen() && ::fstatat(directory, leaf, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(keep.descriptor(), &kept) == 0 && existing.st_dev == kept.st_dev &&
         existing.st_ino == kept.st_ino;
}

}  // namespace

OutputFiles::~OutputFiles() {
  if (cachedDirectory_ >= 0) ::close(cachedDirectory_);
}

FileHandle OutputFiles::replace(const std::string& path, const FileHandle& keep) {
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  const int in = directory(parent);
  if (in < 0 && in != AT_FDCWD) return FileHandle();
  constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd = openAtRetrying(in, leaf.c_str(), kCreate, 0666);
  if (fd < 0 && errno == EEXIST && !isFileOf(in, leaf.c_str(), keep) &&
      ::unlinkat(in, leaf.c_str(), 0) == 0) {
    fd = openAtRetrying(in, leaf.c_str(), kCreate, 0666);
  }
  return FileHandle(fd);
}

int OutputFiles::directory(const std::string& path) {
  if (path.empty()) return AT_FDCWD;
  if (cachedDirectory_ >= 0 && path == cachedPath_) return cachedDirectory_;
  if (cachedDirectory_ >= 0) ::close(cachedDirectory_);
  cachedDirectory_ = openDirectory(path);
  cachedPath_ = path;
  return cachedDirectory_;
}

int OutputFiles::openDirectory(const std::string& path) {
  if (!beneathUnavailable_) {
    const int fd = openBeneath(path);
    if (fd >= 0 || !beneathMissing(errno)) return fd;
    beneathUnavailable_ = true;
  }
  return walkWithoutLinks(path);
}

}  // namespace tarnwick
