// The one object of a run: its constructor picks the command from the first
// argument (exact comparison with each command word, in table order) and
// runs that handler. It holds the settings the handler loads and the
// handler's exit status. A word that matches no command prints nothing and
// gives a usage-error status.
#pragma once

#include "common/console.h"
#include "common/settings.h"

namespace tarnwick {

class CommandShell final {
 public:
  CommandShell(int argc, const char* const* argv);

  ExitStatus status() const { return status_; }

 private:
  Settings settings_{};
  ExitStatus status_ = ExitStatus::success;
};

// The help file of the current directory, else the copy installed with the
// program (found relative to the running binary); the Fatal message when
// neither can be opened.
[[nodiscard]] ExitStatus printHelp();

}  // namespace tarnwick
