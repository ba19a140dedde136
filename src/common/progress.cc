#include "common/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "common/column_fit.h"
#include "common/console.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kClockCheckBytes = 256 * 1024;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
// An entry whose stored file is this large gets its line from the first
// look at the clock; smaller ones only once they have taken kQuietTime.
constexpr std::int64_t kShowAtOnceBytes = std::int64_t{16} << 20;
constexpr Clock::duration kQuietTime = std::chrono::seconds(1);
constexpr Clock::duration kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kAssumedColumns = 80;

// Cursor movements of any VT100-like terminal. Index and reverse index
// first make sure a line exists below the cursor (scrolling now, if the
// cursor is on the last line, so that the saved position stays true); the
// line is drawn there and the saved position is restored when it goes.
constexpr char kOpenLine[] = "\033D\033M\0337\033D\r";
constexpr char kRedraw[] = "\r";
constexpr char kClearToEnd[] = "\033[K";
constexpr char kClose[] = "\r\033[K\0338";

bool terminalAcceptsProgress() {
  static const bool accepts = [] {
    if (isatty(STDERR_FILENO) != 1) return false;
    const char* const term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  }();
  return accepts;
}

// A job in the background of the terminal it was started from keeps its
// progress to itself; a terminal that is not the controlling one has no
// foreground to respect.
bool inForeground() {
  const pid_t group = tcgetpgrp(STDERR_FILENO);
  return group == -1 || group == getpgrp();
}

std::size_t terminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kAssumedColumns;
  return size.ws_col;
}

void writeToTerminal(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

class ProgressLine final {
 public:
  void begin(std::string_view name, std::int64_t fileSize, std::int64_t totalBytes) {
    end();
    if (!terminalAcceptsProgress()) return;
    name_ = escapeControlBytes(name);
    total_ = totalBytes;
    showAtOnce_ = fileSize > kShowAtOnceBytes;
    done_ = 0;
    start_ = Clock::now();
    nextCheck_ = kClockCheckBytes;
  }
  void end() {
    erase();
    nextCheck_ = kNever;
  }
  void advance(std::int64_t bytes) {
    done_ += bytes;
    if (done_ >= nextCheck_) checkClock();
  }
  void erase() {
    if (!shown_) return;
    writeToTerminal(kClose);
    shown_ = false;
  }

 private:
  void checkClock() {
    nextCheck_ = done_ + kClockCheckBytes;
    const Clock::time_point now = Clock::now();
    if (shown_ ? now - lastDraw_ < kRedrawInterval : !showAtOnce_ && now - start_ < kQuietTime) {
      return;
    }
    if (!inForeground()) return;
    draw(now);
  }

  void draw(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const std::int64_t percent =
        total_ > 0 ? std::min<std::int64_t>(done_ * 100 / total_, 100) : 100;
    char figures[64];
    std::snprintf(figures, sizeof figures, "] %3lld%% %.1f MB/s", static_cast<long long>(percent),
                  seconds > 0 ? static_cast<double>(done_) / seconds / 1e6 : 0.0);
    // One column stays free: a line that reaches the margin would wrap on
    // some terminals.
    const std::size_t fixed = 1 + std::strlen(figures) + 1;
    const std::size_t columns = terminalColumns();
    std::string line = shown_ ? kRedraw : kOpenLine;
    line += '[';
    line += fitToColumns(name_, columns > fixed ? columns - fixed : 0);
    line += figures;
    line += kClearToEnd;
    writeToTerminal(line);
    shown_ = true;
    lastDraw_ = now;
  }

  std::string name_;
  std::int64_t total_ = 0;
  bool showAtOnce_ = false;
  std::int64_t done_ = 0;
  std::int64_t nextCheck_ = kNever;  // done_ at which the clock is looked at next
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  bool shown_ = false;
};

ProgressLine progressLine;

}  // namespace

EntryProgress::EntryProgress(std::string_view name, std::int64_t fileSize,
                             std::int64_t totalBytes) {
  progressLine.begin(name, fileSize, totalBytes);
}

EntryProgress::~EntryProgress() {
  progressLine.end();
}

void noteProgress(std::int64_t bytes) {
  progressLine.advance(bytes);
}

void eraseProgress() {
  progressLine.erase();
}

}  // namespace tarnwick
