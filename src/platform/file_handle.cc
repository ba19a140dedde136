// POSIX implementation of FileHandle. Interrupted system calls are retried
// so that a signal arriving mid-call never looks like an I/O error, except
// after a termination request (interruption.h): then the call fails, so
// that nothing waits on a slow file while the command should wind up.
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/interruption.h"

namespace tarnwick {
namespace {

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && retriesAfter(errno));
  return fd;
}

// Opening one may block, and reading or writing it is no archive's work.
bool isSpecialMode(mode_t mode) {
  return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode);
}

}  // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  close();
}

FileHandle FileHandle::openReadOnly(const std::string& path) {
  return FileHandle(openRetrying(path, O_RDONLY));
}

FileHandle FileHandle::openReadWrite(const std::string& path) {
  return FileHandle(openRetrying(path, O_RDWR));
}

FileHandle FileHandle::openOrCreate(const std::string& path) {
  int fd = openRetrying(path, O_RDWR);
  if (fd >= 0 || errno != ENOENT) return FileHandle(fd);
  fd = openRetrying(path, O_RDWR | O_CREAT | O_EXCL, 0666);
  // EEXIST: created by someone else since, or a dangling link (which then
  // fails to open again).
  if (fd < 0 && errno == EEXIST) fd = openRetrying(path, O_RDWR);
  return FileHandle(fd);
}

FileHandle FileHandle::openSource(const std::string& path) {
  return FileHandle(openRetrying(path, O_RDONLY | O_NONBLOCK));
}

FileHandle FileHandle::openReadOnlyWithoutWaiting(const std::string& path) {
  FileHandle file = openSource(path);
  const std::optional<FileStatus> status = file.status();
  if (status.has_value() && status->special) return file;
  const int flags = file.isOpen() ? ::fcntl(file.fd_, F_GETFL) : -1;
  if (!status.has_value() || flags < 0 || ::fcntl(file.fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
    file.close();
  return file;
}

FileHandle FileHandle::create(const std::string& path) {
  return FileHandle(openRetrying(path, O_RDWR | O_CREAT | O_TRUNC, 0666));
}

std::int32_t FileHandle::read(std::span<std::uint8_t> buffer) {
  if (!isOpen()) return -1;
  ssize_t n;
  do {
    n = ::read(fd_, buffer.data(), buffer.size());
  } while (n < 0 && retriesAfter(errno));
  return n < 0 ? -1 : static_cast<std::int32_t>(n);
}

bool FileHandle::writeAll(std::span<const std::uint8_t> bytes) {
  if (!isOpen()) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && retriesAfter(errno)) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::int64_t FileHandle::seek(std::int64_t offset, Origin origin) {
  if (!isOpen()) return -1;
  const int whence = origin == Origin::start     ? SEEK_SET
                     : origin == Origin::current ? SEEK_CUR
                                                 : SEEK_END;
  const off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

bool FileHandle::truncate(std::int64_t length) {
  if (!isOpen()) return false;
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc < 0 && retriesAfter(errno));
  return rc == 0;
}

bool FileHandle::sync() {
  return isOpen() && ::fsync(fd_) == 0;
}

std::optional<FileStatus> FileHandle::status() const {
  struct stat status {};
  if (!isOpen() || ::fstat(fd_, &status) != 0) return std::nullopt;
  return FileStatus{S_ISREG(status.st_mode), static_cast<std::int64_t>(status.st_size),
                    isSpecialMode(status.st_mode)};
}

bool FileHandle::sameFileAs(const FileHandle& other) const {
  struct stat mine {};
  struct stat theirs {};
  return isOpen() && other.isOpen() && ::fstat(fd_, &mine) == 0 &&
         ::fstat(other.fd_, &theirs) == 0 && mine.st_dev == theirs.st_dev &&
         mine.st_ino == theirs.st_ino;
}

// The owner goes first: changing it may clear the set-user-ID and
// set-group-ID bits, which fchmod then puts back. An owner the process may
// not give (EPERM for an ordinary user) is no failure: the file keeps the
// user's own.
bool FileHandle::copyPermissionsFrom(const FileHandle& other) {
  struct stat wanted {};
  struct stat mine {};
  if (!isOpen() || !other.isOpen() || ::fstat(other.fd_, &wanted) != 0 || ::fstat(fd_, &mine) != 0)
    return false;
  bool ownerChanged = false;
  if (mine.st_uid != wanted.st_uid || mine.st_gid != wanted.st_gid) {
    ownerChanged = ::fchown(fd_, wanted.st_uid, wanted.st_gid) == 0;
    if (!ownerChanged && errno != EPERM) return false;
  }
  const mode_t mode = wanted.st_mode & 07777;
  return (!ownerChanged && (mine.st_mode & 07777) == mode) || ::fchmod(fd_, mode) == 0;
}

bool FileHandle::close() {
  if (!isOpen()) return true;
  // POSIX leaves the descriptor state unspecified after EINTR from close;
  // on Linux it is always released, so never retry.
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 || errno == EINTR;
}

bool namesSpecialFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && isSpecialMode(status.st_mode);
}

bool removeFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

std::string resolvedPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  return resolved != nullptr ? std::string(resolved.get()) : path;
}

bool renameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace tarnwick
