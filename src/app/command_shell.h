// The one object of a run: its constructor picks the command from the first
// argument (exact comparison with each command word, in table order) and
// runs that handler. It holds the settings the handler loads. A word that
// matches no command prints nothing and leaves a usage-error status.
#pragma once

#include "common/settings.h"

namespace tarnwick {

class CommandShell final {
 public:
  CommandShell(int argc, const char* const* argv);

 private:
  Settings settings_{};
};

// The help file of the current directory, else the copy installed with the
// program (found relative to the running binary); the Fatal message when
// neither can be opened.
void printHelp();

}  // namespace tarnwick
