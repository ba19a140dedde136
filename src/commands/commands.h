// The archive command handlers the command shell dispatches to. Each gets
// the whole argument vector (0 = program name, 1 = command word, 2 =
// archive path, 3... = names or options) and loads the settings itself at
// the point its command needs them. Each returns the worst status of its
// steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/settings.h"

namespace tarnwick {

[[nodiscard]] ExitStatus addCommand(int argc, const char* const* argv, Settings& settings);
[[nodiscard]] ExitStatus infoCommand(int argc, const char* const* argv);
[[nodiscard]] ExitStatus killCommand(int argc, const char* const* argv, Settings& settings);
[[nodiscard]] ExitStatus extractCommand(int argc, const char* const* argv, Settings& settings);
[[nodiscard]] ExitStatus testCommand(int argc, const char* const* argv, Settings& settings);
[[nodiscard]] ExitStatus configCommand(int argc, const char* const* argv);
[[nodiscard]] ExitStatus defaultCommand();

// A decimal conversion in the manner of scanf's "%d": leading white space,
// one optional sign, then digits up to the first non-digit. endedBeforeDigit
// means the text ran out first (empty, blank, or a sign as its last
// character); noDigit means a character other than a digit came first.
// Values beyond the 32-bit range saturate instead of overflowing.
struct DecimalScan {
  enum class Outcome { endedBeforeDigit, noDigit, converted };
  Outcome outcome;
  std::int32_t value;  // 0 unless converted
};
DecimalScan scanDecimal(std::string_view text);

// True, after the Fatal message naming the archive as typed, when the
// archive path names a FIFO, a device or a socket: every command refuses
// such a path before it opens it, so none blocks on it or reports work
// that went nowhere.
[[nodiscard]] bool refusesArchivePath(const char* typed, const std::string& path);

}  // namespace tarnwick
