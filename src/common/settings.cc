// The settings file. Its first 12 bytes are read through a file handle; it
// is written whole into a temporary file beside it that is then renamed
// over it, so a failed write (a full disk, a size
// limit) keeps the settings stored before, and a symbolic link of that name
// is replaced rather than written through. Every value goes through the
// little-endian helpers, never through struct memory, so the 12 bytes are
// the same on every host.
#include "common/settings.h"

#include <array>
#include <optional>
#include <span>

#include "common/console.h"
#include "common/messages.h"
#include "platform/byte_order.h"
#include "platform/file_handle.h"
#include "platform/temporary_file.h"

namespace tarnwick {
namespace {

constexpr std::size_t kFieldBytes = 4;
constexpr std::size_t kSettingsFileBytes = 3 * kFieldBytes;
using SettingsFileBytes = std::array<std::uint8_t, kSettingsFileBytes>;

bool isBufferSize(std::int32_t words) {
  return words >= kMinBufferWords && words <= kMaxBufferWords;
}

bool isValid(const Settings& settings) {
  return (settings.skipCF == 0 || settings.skipCF == 1) && isBufferSize(settings.ReadBuffer) &&
         isBufferSize(settings.WriteBuffer);
}

// The first 12 bytes of the file; nothing when it is missing or shorter,
// or not a regular file. It is opened without waiting, so that a FIFO or a
// device of that name cannot hold a command (and the archive lock it may
// hold) for ever.
std::optional<SettingsFileBytes> readSettingsFile() {
  FileHandle file = FileHandle::openSource(kSettingsFileName);
  const auto status = file.status();
  if (!status || !status->regular) return std::nullopt;
  SettingsFileBytes bytes{};
  std::size_t count = 0;
  while (count < bytes.size()) {
    const std::int32_t read = file.read(std::span(bytes).subspan(count));
    if (read <= 0) return std::nullopt;
    count += static_cast<std::size_t>(read);
  }
  return bytes;
}

SettingsFileBytes encode(const Settings& settings) {
  SettingsFileBytes bytes{};
  storeLe32(bytes.data(), static_cast<std::uint32_t>(settings.skipCF));
  storeLe32(bytes.data() + kFieldBytes, static_cast<std::uint32_t>(settings.ReadBuffer));
  storeLe32(bytes.data() + 2 * kFieldBytes, static_cast<std::uint32_t>(settings.WriteBuffer));
  return bytes;
}

bool writeSettingsFile(const Settings& settings) {
  TemporaryFile temporary(kSettingsFileName);
  const SettingsFileBytes bytes = encode(settings);
  return temporary.file().writeAll(bytes) && temporary.takeTargetPermissions() &&
         temporary.flush() && temporary.replaceTarget();
}

}  // namespace

Settings loadSettings() {
  const std::optional<SettingsFileBytes> bytes = readSettingsFile();
  if (!bytes) return restoreDefaults();
  const Settings settings{
      .skipCF = static_cast<std::int32_t>(loadLe32(bytes->data())),
      .ReadBuffer = static_cast<std::int32_t>(loadLe32(bytes->data() + kFieldBytes)),
      .WriteBuffer = static_cast<std::int32_t>(loadLe32(bytes->data() + 2 * kFieldBytes))};
  if (!isValid(settings)) return restoreDefaults();
  return settings;
}

Settings restoreDefaults() {
  printText(messages::kDefaultsRestored);
  return kDefaultSettings;
}

ExitStatus saveSettings(const Settings& settings) {
  if (!writeSettingsFile(settings)) return printFatal(messages::kConfigWriteFailed);
  return ExitStatus::success;
}

}  // namespace tarnwick
