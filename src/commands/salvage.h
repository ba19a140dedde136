// The work of tarnwick-salvage: reads a damaged archive and writes a new
// archive of every entry it can prove intact (or, listing, only says which
// they are). The damaged file is only ever read.
#pragma once

#include <string>

#include "common/console.h"

namespace tarnwick {

struct SalvageRequest {
  std::string damaged;
  std::string output;  // empty when listing
  bool listOnly = false;
  bool force = false;  // an existing output may be replaced
};

// 0 when every byte of the damaged file belongs to a recovered entry, 1
// when something was skipped, nothing could be recovered or an operation
// failed, 2 when the output would be the damaged file itself.
[[nodiscard]] ExitStatus salvage(const SalvageRequest& request);

}  // namespace tarnwick
