// The "-config" and "-default" handlers: they turn command words into
// settings and store them in the settings file.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "commands/commands.h"
#include "common/console.h"
#include "common/messages.h"
#include "common/settings.h"

namespace tarnwick {
namespace {

constexpr int kConfigArgumentCount = 5;
constexpr std::size_t kMaxBufferWordLength = 8;  // "R=" or "W=" and at most six digits
constexpr std::int32_t kDefaultBufferWords = 4096;
static_assert(kDefaultSettings.ReadBuffer == kDefaultBufferWords &&
              kDefaultSettings.WriteBuffer == kDefaultBufferWords);

bool isScanSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::int32_t> skipCFFromWord(std::string_view word) {
  if (word == "skipCF=Y") return 1;
  if (word == "skipCF=N") return 0;
  return std::nullopt;
}

// The size an "R=" or "W=" word asks for, or nothing when its prefix or
// length is wrong. A size that is not a positive number is warned about
// and replaced by the default; an empty one is replaced silently.
std::optional<std::int32_t> bufferSizeFromWord(std::string_view word, std::string_view prefix,
                                               std::string_view defaultedConsequence) {
  if (!word.starts_with(prefix) || word.size() > kMaxBufferWordLength) return std::nullopt;
  const DecimalScan scan = scanDecimal(word.substr(prefix.size()));
  if (scan.outcome == DecimalScan::Outcome::endedBeforeDigit) return kDefaultBufferWords;
  if (scan.outcome == DecimalScan::Outcome::noDigit || scan.value <= 0) {
    printWarning(messages::kInvalidBufferSize, defaultedConsequence);
    return kDefaultBufferWords;
  }
  return scan.value;
}

// Arguments 2 to 4 of "-config", checked in order; nothing when one of
// them is malformed (warnings for earlier words are already printed).
std::optional<Settings> settingsFromConfigWords(const char* const* argv) {
  const std::optional<std::int32_t> skipCF = skipCFFromWord(argv[2]);
  if (!skipCF) return std::nullopt;
  const std::optional<std::int32_t> readBuffer =
      bufferSizeFromWord(argv[3], "R=", messages::kReadBufferDefaulted);
  if (!readBuffer) return std::nullopt;
  const std::optional<std::int32_t> writeBuffer =
      bufferSizeFromWord(argv[4], "W=", messages::kWriteBufferDefaulted);
  if (!writeBuffer) return std::nullopt;
  return Settings{.skipCF = *skipCF, .ReadBuffer = *readBuffer, .WriteBuffer = *writeBuffer};
}

}  // namespace

ExitStatus configCommand(int argc, const char* const* argv) {
  const std::optional<Settings> settings =
      argc == kConfigArgumentCount ? settingsFromConfigWords(argv) : std::nullopt;
  if (!settings) return printUsageError(messages::kInvalidParameters);
  return saveSettings(*settings);
}

ExitStatus defaultCommand() {
  return saveSettings(kDefaultSettings);
}

DecimalScan scanDecimal(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size() && isScanSpace(text[position]))
    ++position;
  const bool negative = position < text.size() && text[position] == '-';
  if (position < text.size() && (text[position] == '-' || text[position] == '+')) ++position;
  if (position == text.size()) return {DecimalScan::Outcome::endedBeforeDigit, 0};
  if (!isDigit(text[position])) return {DecimalScan::Outcome::noDigit, 0};

  // One past the largest magnitude: enough to saturate either way.
  constexpr std::int64_t kMagnitudeCap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; position < text.size() && isDigit(text[position]); ++position)
    magnitude = std::min(magnitude * 10 + (text[position] - '0'), kMagnitudeCap);
  const std::int64_t value = negative ? -magnitude : std::min(magnitude, kMagnitudeCap - 1);
  return {DecimalScan::Outcome::converted, static_cast<std::int32_t>(value)};
}

}  // namespace tarnwick
