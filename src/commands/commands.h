// The archive command handlers the command shell dispatches to. Each gets
// the whole argument vector (0 = program name, 1 = command word, 2 =
// archive path, 3... = names or options) and loads the settings itself at
// the point its command needs them.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/settings.h"

namespace tarnwick {

void addCommand(int argc, const char* const* argv, Settings& settings);
void infoCommand(int argc, const char* const* argv);
void killCommand(int argc, const char* const* argv, Settings& settings);
void extractCommand(int argc, const char* const* argv, Settings& settings);
void testCommand(int argc, const char* const* argv, Settings& settings);
void configCommand(int argc, const char* const* argv);
void defaultCommand();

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

}  // namespace tarnwick
