// Entry of tarnwick-salvage: the inherited descriptors and signals put
// right, the command line read as GNU programs read theirs (options and
// operands in any order, "--" ends the options), then one salvage.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "commands/salvage.h"
#include "common/console.h"
#include "common/salvage_messages.h"
#include "platform/process_start.h"

namespace tarnwick {
namespace {

namespace text = salvage_messages;

// Options go straight into the request, but operands are held back until the whole line is read:
// how many are wanted depends on --list, which may come after them.
struct CommandLine {
  SalvageRequest request;
  std::vector<std::string> operands;
};

// What an option does: --help and --version answer at once, as GNU
// programs do, whatever follows them.
enum class OptionEffect { taken, unknown, help, version };

// Matches whole words only, so "--list=x" or "-l" comes back as unknown. Repeating an option
// changes nothing.
OptionEffect takeOption(std::string_view argument, CommandLine& line) {
  if (argument == "--list") {
    line.request.listOnly = true;
  } else if (argument == "--force") {
    line.request.force = true;
  } else if (argument == "--help") {
    return OptionEffect::help;
  } else if (argument == "--version") {
    return OptionEffect::version;
  } else {
    return OptionEffect::unknown;
  }
  return OptionEffect::taken;
}

ExitStatus usageError(std::string_view reason) {
  const ExitStatus status = printUsageError(reason);
  printText(text::kTryHelp);
  return status;
}

ExitStatus run(int argc, char** argv) {
  CommandLine line;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!optionsEnded && argument == "--") {
      // Only the first "--" is dropped; a second one is an operand, as is a later "--force".
      optionsEnded = true;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      switch (takeOption(argument, line)) {
        case OptionEffect::taken:
          break;
        case OptionEffect::unknown:
          // The joined string is a temporary that lives until usageError returns, so the view
          // passed to it stays valid.
          return usageError(std::string(text::kUnknownOptionPrefix) + "'" + std::string(argument) +
                            "'");
        // Arguments are judged left to right: "--help --bad" prints the usage, while "--bad
        // --help" is a usage error.
        case OptionEffect::help:
          printText(text::kUsage);
          return ExitStatus::success;
        case OptionEffect::version:
          printFormatted(text::kVersionFormat, TARNWICK_VERSION);
          return ExitStatus::success;
      }
    } else {
      // A lone "-" lands here too, since an option needs more than one character.
      line.operands.emplace_back(argument);
    }
  }
  // "a.twk --list" is complete with one operand; without --list the same line lacks its output.
  const std::size_t wanted = line.request.listOnly ? 1 : 2;
  if (line.operands.size() < wanted) return usageError(text::kMissingOperand);
  if (line.operands.size() > wanted) return usageError(text::kExtraOperand);
  line.request.damaged = line.operands[0];
  if (!line.request.listOnly) line.request.output = line.operands[1];
  return salvage(line.request);
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  // Done before salvage opens files, since a newly opened file takes the lowest free descriptor,
  // which could be a closed standard one.
  tarnwick::fillClosedStandardDescriptors();
  tarnwick::ignoreSignalsOfFailedWrites();
  tarnwick::ExitStatus status = tarnwick::ExitStatus::success;
  try {
    status = tarnwick::run(argc, argv);
  } catch (const std::exception& error) {
    status = tarnwick::printFatal(error.what());
  }
  // Reached after an exception too, so output is finished on both paths.
  return static_cast<int>(tarnwick::worse(status, tarnwick::finishOutput()));
}
