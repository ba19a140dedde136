// Command dispatch, banner and help. The command table is walked in order
// and its order is the comparison order of the command words; every
// comparison is exact and case-sensitive.
#include "app/command_shell.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "commands/commands.h"
#include "common/console.h"
#include "common/messages.h"

#ifndef TARNWICK_INSTALLED_HELP
#error "TARNWICK_INSTALLED_HELP must name the installed help file relative to the binary"
#endif

namespace tarnwick {
namespace {

constexpr char kHelpFileName[] = "ReadMe.txt";
// The help file is copied in pieces of at most 79 characters; a longer
// line simply takes several pieces.
constexpr int kHelpPieceBuffer = 80;

using Handler = ExitStatus (*)(int argc, const char* const* argv, Settings& settings);

struct Command {
  std::string_view word;
  Handler run;
};

constexpr Command kCommands[] = {
    {"-config",
     [](int argc, const char* const* argv, Settings&) { return configCommand(argc, argv); }},
    {"-help", [](int, const char* const*, Settings&) { return printHelp(); }},
    {"-add", addCommand},
    {"-info", [](int argc, const char* const* argv, Settings&) { return infoCommand(argc, argv); }},
    {"-kill", killCommand},
    {"-extract", extractCommand},
    {"-test", testCommand},
    {"-default", [](int, const char* const*, Settings&) { return defaultCommand(); }},
};

// Copies the file to standard output unchanged; false when it cannot be
// opened.
bool printTextFile(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char piece[kHelpPieceBuffer];
  while (std::fgets(piece, sizeof piece, file) != nullptr)
    printFormatted("%s", piece);
  std::fclose(file);
  return true;
}

// The help file installed with the program, located from the running
// binary so that any installation prefix works; empty when unknown.
std::filesystem::path installedHelpFile() {
  std::error_code error;
  const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return binary.parent_path() / TARNWICK_INSTALLED_HELP;
}

}  // namespace

CommandShell::CommandShell(int argc, const char* const* argv) {
  if (argc <= 1) {
    printText(messages::kBanner);
    return;
  }
  const std::string_view word = argv[1];
  for (const Command& command : kCommands) {
    if (word == command.word) {
      status_ = command.run(argc, argv, settings_);
      return;
    }
  }
  status_ = ExitStatus::usage;
}

ExitStatus printHelp() {
  if (printTextFile(kHelpFileName)) return ExitStatus::success;
  const std::filesystem::path installed = installedHelpFile();
  if (!installed.empty() && printTextFile(installed)) return ExitStatus::success;
  return printFatal(messages::kHelpMissing);
}

}  // namespace tarnwick
