// The settings file and the two commands that rewrite it. The file is read
// and written through the standard library's buffered binary streams, and
// every value goes through the little-endian helpers, never through struct
// memory, so the 12 bytes are the same on every host.
#include "app/settings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>

#include "app/console.h"
#include "app/messages.h"
#include "platform/byte_order.h"

namespace tarnwick {
namespace {

constexpr std::size_t kFieldBytes = 4;
constexpr std::size_t kSettingsFileBytes = 3 * kFieldBytes;
using SettingsFileBytes = std::array<std::uint8_t, kSettingsFileBytes>;

constexpr int kConfigArgumentCount = 5;
constexpr std::size_t kMaxBufferWordLength = 8;  // "R=" or "W=" and at most six digits
constexpr std::int32_t kDefaultBufferWords = 4096;
static_assert(kDefaultSettings.ReadBuffer == kDefaultBufferWords &&
              kDefaultSettings.WriteBuffer == kDefaultBufferWords);

bool isBufferSize(std::int32_t words) {
  return words >= kMinBufferWords && words <= kMaxBufferWords;
}

bool isValid(const Settings& settings) {
  return (settings.skipCF == 0 || settings.skipCF == 1) && isBufferSize(settings.ReadBuffer) &&
         isBufferSize(settings.WriteBuffer);
}

// The first 12 bytes of the file; nothing when it is missing or shorter.
std::optional<SettingsFileBytes> readSettingsFile() {
  std::FILE* file = std::fopen(kSettingsFileName, "rb");
  if (file == nullptr) return std::nullopt;
  SettingsFileBytes bytes{};
  const std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  if (count != bytes.size()) return std::nullopt;
  return bytes;
}

bool writeField(std::FILE* file, std::int32_t value) {
  std::array<std::uint8_t, kFieldBytes> bytes;
  storeLe32(bytes.data(), static_cast<std::uint32_t>(value));
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool writeSettingsFile(std::int32_t skipCF, std::int32_t ReadBuffer, std::int32_t WriteBuffer) {
  std::FILE* file = std::fopen(kSettingsFileName, "wb+");
  if (file == nullptr) return false;
  const bool written =
      writeField(file, skipCF) && writeField(file, ReadBuffer) && writeField(file, WriteBuffer);
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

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
  return Settings{.skipCF = *skipCF, .WriteBuffer = *writeBuffer, .ReadBuffer = *readBuffer};
}

}  // namespace

Settings loadSettings() {
  const std::optional<SettingsFileBytes> bytes = readSettingsFile();
  if (!bytes) return restoreDefaults();
  const Settings settings{
      .skipCF = static_cast<std::int32_t>(loadLe32(bytes->data())),
      .WriteBuffer = static_cast<std::int32_t>(loadLe32(bytes->data() + 2 * kFieldBytes)),
      .ReadBuffer = static_cast<std::int32_t>(loadLe32(bytes->data() + kFieldBytes))};
  if (!isValid(settings)) return restoreDefaults();
  return settings;
}

Settings restoreDefaults() {
  printText(messages::kDefaultsRestored);
  return kDefaultSettings;
}

void saveSettings(std::int32_t skipCF, std::int32_t ReadBuffer, std::int32_t WriteBuffer) {
  if (!writeSettingsFile(skipCF, ReadBuffer, WriteBuffer)) printFatal(messages::kConfigWriteFailed);
}

void configCommand(int argc, const char* const* argv) {
  const std::optional<Settings> settings =
      argc == kConfigArgumentCount ? settingsFromConfigWords(argv) : std::nullopt;
  if (!settings) {
    printUsageError(messages::kInvalidParameters);
    return;
  }
  saveSettings(settings->skipCF, settings->ReadBuffer, settings->WriteBuffer);
}

void defaultCommand() {
  saveSettings(kDefaultSettings.skipCF, kDefaultSettings.ReadBuffer, kDefaultSettings.WriteBuffer);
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
