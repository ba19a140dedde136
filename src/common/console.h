// Console output and the exit status values. Every text the program shows
// goes to standard output through these functions, exactly as given: no
// line break or space is ever added around a message. Printing never
// decides the exit status: the step that fails returns a status, the
// command handler keeps the worst of its steps, and main() returns it.
#pragma once

#include <string_view>

namespace tarnwick {

enum class ExitStatus : int { success = 0, failure = 1, usage = 2 };

// The worse of two statuses: a usage error outranks an operation failure,
// which outranks success.
[[nodiscard]] constexpr ExitStatus worse(ExitStatus a, ExitStatus b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// Flushes standard output; failure when output could not be written (a
// full disk, a closed pipe), since the user saw none of the messages.
[[nodiscard]] ExitStatus finishOutput();

// Prints text unchanged ("%s").
void printText(std::string_view text);
// printf to standard output. A stored name is always an argument, never
// part of the format.
void printFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "\n|=> [Fatal error] %s => program terminated."; returns failure.
[[nodiscard]] ExitStatus printFatal(std::string_view text);
// The Fatal message for a malformed command line; returns usage.
[[nodiscard]] ExitStatus printUsageError(std::string_view text);
// "\n|=> [Warning] %s => %s".
void printWarning(std::string_view text, std::string_view consequence);

}  // namespace tarnwick
