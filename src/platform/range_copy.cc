#include "platform/range_copy.h"

#include <unistd.h>

#include <cerrno>

#include "platform/interruption.h"

namespace tarnwick {
namespace {

// Errors by which the kernel declines to copy between these two files
// rather than reporting a fault: no such call (an old kernel, or a filter
// that forbids it and answers EPERM), files it does not copy between, or a
// file system without the operation.
bool isRefusal(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
         error == EPERM;
}

}  // namespace

RangeCopyResult copyRange(const FileHandle& source, std::int64_t sourceOffset, FileHandle& target,
                          std::int64_t length) {
  RangeCopyResult result;
  auto from = static_cast<off_t>(sourceOffset);
  while (result.copied < length) {
    const ssize_t n = ::copy_file_range(source.descriptor(), &from, target.descriptor(), nullptr,
                                        static_cast<std::size_t>(length - result.copied), 0);
    if (n < 0 && retriesAfter(errno)) continue;
    if (n < 0) {
      result.error = errno;
      result.end = isRefusal(result.error) ? RangeCopyEnd::refused : RangeCopyEnd::failed;
      return result;
    }
    if (n == 0) {
      result.end = RangeCopyEnd::sourceEnded;
      return result;
    }
    result.copied += n;
  }
  return result;
}

bool isWriteSideError(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace tarnwick
