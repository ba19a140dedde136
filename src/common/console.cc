#include "common/console.h"

#include <cstdarg>
#include <cstdio>

namespace tarnwick {

ExitStatus finishOutput() {
  const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout);
  return lost ? ExitStatus::failure : ExitStatus::success;
}

void printText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void printFormatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
}

ExitStatus printFatal(std::string_view text) {
  printFormatted("\n|=> [Fatal error] %.*s => program terminated.", static_cast<int>(text.size()),
                 text.data());
  return ExitStatus::failure;
}

ExitStatus printUsageError(std::string_view text) {
  (void)printFatal(text);
  return ExitStatus::usage;
}

void printWarning(std::string_view text, std::string_view consequence) {
  printFormatted("\n|=> [Warning] %.*s => %.*s", static_cast<int>(text.size()), text.data(),
                 static_cast<int>(consequence.size()), consequence.data());
}

}  // namespace tarnwick
