// Console output and the exit status values. Every text the program shows
// goes to standard output through these functions, exactly as given: no
// line break or space is ever added around a message. Printing never
// decides the exit status: the step that fails returns a status, the
// command handler keeps the worst of its steps, and main() returns it.
//
// Into a pipe or a file the output is fully buffered; on a terminal each
// message is flushed as it is printed, so that the user sees an entry's
// name while its work goes on. A progress line on standard error (see
// progress.h) is erased before anything is printed.
#pragma once

#include <string>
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
// part of the format, and always passed through shownName.
void printFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A stored name as it is printed: when standard output is a terminal, with
// its control bytes escaped (a name from an archive must not move the
// cursor, retitle the window or clear the screen); otherwise the bytes as
// stored, which scripts rely on. Printed through a "%s":
//   printFormatted(messages::kTestingFormat, shownName(record.name).c_str());
[[nodiscard]] std::string shownName(std::string_view stored);
// Every byte of a control as a backslash and three octal digits ("\033"):
// the bytes below 0x20 and 0x7f; the C1 controls, both as single bytes
// 0x80-0x9f outside any valid UTF-8 sequence and as U+0080-U+009F encoded
// in UTF-8; and the bidirectional controls U+202A-U+202E and
// U+2066-U+2069, which can make a name read as another. All other bytes
// unchanged.
[[nodiscard]] std::string escapeControlBytes(std::string_view bytes);

// "\n|=> [Fatal error] %s => program terminated."; returns failure.
[[nodiscard]] ExitStatus printFatal(std::string_view text);
// The Fatal message about one file: "\n|=> [Fatal error] NAME: TEXT =>
// program terminated.", the name shown as shownName shows it, so that a
// refusal says which of several files it is about; returns failure.
[[nodiscard]] ExitStatus printFatalAbout(std::string_view name, std::string_view text);
// The Fatal message for a malformed command line; returns usage.
[[nodiscard]] ExitStatus printUsageError(std::string_view text);
// "\n|=> [Warning] %s => %s".
void printWarning(std::string_view text, std::string_view consequence);

}  // namespace tarnwick
