// The one object of a run: its constructor picks the command from the first
// argument (exact comparison with each command word, in table order) and
// runs that handler. It holds the settings the handler loads.
#pragma once

#include "app/settings.h"

namespace tarnwick {

class CommandShell final {
 public:
  CommandShell(int argc, const char* const* argv);

 private:
  Settings settings_{};
};

}  // namespace tarnwick
