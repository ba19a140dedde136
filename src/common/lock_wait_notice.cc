#include "common/lock_wait_notice.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/console.h"
#include "common/messages.h"
#include "platform/archive_lock.h"

namespace tarnwick {
namespace {

// Index and reverse index make sure a line exists below the cursor; the
// position is saved there and restored when the line goes, so the
// messages on the line above read on undisturbed.
constexpr char kOpenLine[] = "\033D\033M\0337\033D\r";
constexpr char kCloseLine[] = "\r\033[K\0338";

void writeToStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void noticeLockWaits() {
  if (::isatty(STDERR_FILENO) == 1) setLockWaitNotice(showLockWait);
}

void showLockWait(const std::string& path, bool waiting) {
  if (!waiting) {
    writeToStandardError(kCloseLine);
    return;
  }
  std::string line = kOpenLine;
  line += messages::kLockWaitStart;
  line += escapeControlBytes(path);
  line += messages::kLockWaitEnd;
  writeToStandardError(line);
}

}  // namespace tarnwick
