// A byte range of one file copied to another by the kernel
// (copy_file_range), without passing through the process. Where the kernel
// or the file system declines the copy, the caller is told so and goes on
// through a buffer of its own; nothing here prints anything.
#pragma once

#include <cstdint>

#include "platform/file_handle.h"

namespace tarnwick {

// How a range copy ended.
enum class RangeCopyEnd {
  complete,     // every byte was copied
  refused,      // the kernel or the file systems do not copy these files
  sourceEnded,  // the source ends before the range does
  failed,       // an error that a buffered copy would meet as well
};

struct RangeCopyResult {
  std::int64_t copied = 0;  // bytes copied before the end, whatever it was
  RangeCopyEnd end = RangeCopyEnd::complete;
  int error = 0;  // the errno of a failed copy
};

// Copies length bytes of source from sourceOffset to target's current
// position, which moves past them; source's position stays where it was.
RangeCopyResult copyRange(const FileHandle& source, std::int64_t sourceOffset, FileHandle& target,
                          std::int64_t length);

// The error belongs to the file written (disk full, quota, size limit)
// rather than the one read.
bool isWriteSideError(int error);

}  // namespace tarnwick
