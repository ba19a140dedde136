// Console output and the process exit status. Every text the program shows
// goes to standard output through these functions, exactly as given: no
// line break or space is ever added around a message. Each failure a
// message reports is also folded into one sticky exit status, which main()
// returns; printing never stops a command by itself.
#pragma once

#include <string_view>

namespace tarnwick {

// Worse statuses win: a usage error outranks an operation failure.
enum class ExitStatus : int { success = 0, failure = 1, usage = 2 };

void noteFailure();
void noteUsageError();
ExitStatus exitStatus();
// Back to success; for tests that run several commands in one process.
void resetExitStatus();

// Flushes standard output; output that could not be written (a full disk,
// a closed pipe) is a failure, since the user saw none of the messages.
void finishOutput();

// Prints text unchanged ("%s").
void printText(std::string_view text);
// printf to standard output. A stored name is always an argument, never
// part of the format.
void printFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "\n|=> [Fatal error] %s => program terminated."; notes a failure.
void printFatal(std::string_view text);
// The Fatal message for a malformed command line; notes a usage error.
void printUsageError(std::string_view text);
// "\n|=> [Warning] %s => %s"; leaves the status alone.
void printWarning(std::string_view text, std::string_view consequence);

}  // namespace tarnwick
