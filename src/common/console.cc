#include "common/console.h"

#include <cstdarg>
#include <cstdio>

namespace tarnwick {
namespace {

ExitStatus status = ExitStatus::success;

void raiseStatus(ExitStatus candidate) {
  if (static_cast<int>(candidate) > static_cast<int>(status)) status = candidate;
}

}  // namespace

void noteFailure() {
  raiseStatus(ExitStatus::failure);
}
void noteUsageError() {
  raiseStatus(ExitStatus::usage);
}
ExitStatus exitStatus() {
  return status;
}
void resetExitStatus() {
  status = ExitStatus::success;
}

void finishOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) noteFailure();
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

void printFatal(std::string_view text) {
  printFormatted("\n|=> [Fatal error] %.*s => program terminated.", static_cast<int>(text.size()),
                 text.data());
  noteFailure();
}

void printUsageError(std::string_view text) {
  printFatal(text);
  noteUsageError();
}

void printWarning(std::string_view text, std::string_view consequence) {
  printFormatted("\n|=> [Warning] %.*s => %.*s", static_cast<int>(text.size()), text.data(),
                 static_cast<int>(consequence.size()), consequence.data());
}

}  // namespace tarnwick
