// The end-to-end tests' names for the one runner in support/process.h:
// runCli runs the binary with these arguments in the current directory and
// returns what it printed and its exit status.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace tarnwick::test {

using CliResult = RunResult;
using CliOptions = RunOptions;

inline CliResult runCli(const std::vector<std::string>& args, const CliOptions& options = {}) {
  return runTarnwick(args, options);
}

inline std::string tarnwickBinary() {
  return binaryPath();
}

}  // namespace tarnwick::test
