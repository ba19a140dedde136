#include "common/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "common/progress.h"

namespace tarnwick {
namespace {

bool outputIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

void beginMessage() {
  eraseProgress();
}

void endMessage() {
  if (outputIsTerminal()) std::fflush(stdout);
}

}  // namespace

ExitStatus finishOutput() {
  const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout);
  return lost ? ExitStatus::failure : ExitStatus::success;
}

void printText(std::string_view text) {
  beginMessage();
  std::fwrite(text.data(), 1, text.size(), stdout);
  endMessage();
}

void printFormatted(const char* format, ...) {
  beginMessage();
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  endMessage();
}

std::string shownName(std::string_view stored) {
  return outputIsTerminal() ? escapeControlBytes(stored) : std::string(stored);
}

std::string escapeControlBytes(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
      continue;
    }
    shown += '\\';
    shown += static_cast<char>('0' + (byte >> 6));
    shown += static_cast<char>('0' + ((byte >> 3) & 7));
    shown += static_cast<char>('0' + (byte & 7));
  }
  return shown;
}

ExitStatus printFatal(std::string_view text) {
  printFormatted("\n|=> [Fatal error] %.*s => program terminated.", static_cast<int>(text.size()),
                 text.data());
  return ExitStatus::failure;
}

ExitStatus printFatalAbout(std::string_view name, std::string_view text) {
  const std::string shown = shownName(name);
  printFormatted("\n|=> [Fatal error] %.*s: %.*s => program terminated.",
                 static_cast<int>(shown.size()), shown.data(), static_cast<int>(text.size()),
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
