/*
 * Tries the best nice value outright and, if refused, settles for the resource limit's floor where
 * that improves on the current value.
 */
#include "platform/process_priority.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace tarnwick {
namespace {

constexpr int kBestNice = -20;
constexpr int kWorstNice = 19;

// RLIMIT_NICE holds 20 - nice for the lowest nice value an unprivileged
// process may set.
int permittedNiceFloor() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return kWorstNice + 1;
  if (limit.rlim_cur == RLIM_INFINITY) return kBestNice;
  // A limit of 30 gives -10; 0 gives 20, above every nice value, so the caller then changes
  // nothing.
  const long floor = 20 - static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 40));
  return static_cast<int>(std::clamp<long>(floor, kBestNice, kWorstNice + 1));
}

}  // namespace

bool requestHighestPriority() {
  if (setpriority(PRIO_PROCESS, 0, kBestNice) == 0) return true;
  // A nice value of -1 is valid too, so only errno, cleared first, tells a failure.
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) return false;
  const int floor = permittedNiceFloor();
  if (floor >= current) return true;
  return setpriority(PRIO_PROCESS, 0, floor) == 0;
}

}  // namespace tarnwick
