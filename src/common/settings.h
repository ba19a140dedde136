// The three settings of the archive commands and their 12-byte file
// "Tarnwick.cfg" in the current directory: skipCF, ReadBuffer and
// WriteBuffer as 32-bit little-endian integers, in that order. A missing,
// short or out-of-range file never stops a command: the defaults are used
// and a message says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/console.h"

namespace tarnwick {

inline constexpr char kSettingsFileName[] = "Tarnwick.cfg";

// Declared in the file's order.
struct Settings {
  std::int32_t skipCF;       // 1 = store no CF values when adding
  std::int32_t ReadBuffer;   // read unit, in 4-byte words
  std::int32_t WriteBuffer;  // packer flush unit and decoder output unit, in 4-byte words

  friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr Settings kDefaultSettings{.skipCF = 0, .ReadBuffer = 4096, .WriteBuffer = 4096};

// The range loadSettings accepts for either buffer size, in 4-byte words.
inline constexpr std::int32_t kMinBufferWords = 4;
inline constexpr std::int32_t kMaxBufferWords = 65536;

// Decoding reads the archive, and extraction writes its files, in whole
// buffers of the setting's size, as many at once as fit in a limit (at
// least one): the same bytes in the same order, in fewer system calls. By
// default the limit is the largest buffer the settings allow.
inline constexpr std::size_t kBatchLimitBytes = std::size_t{kMaxBufferWords} * 4;
constexpr std::size_t batchedBufferBytes(std::int32_t words,
                                         std::size_t limitBytes = kBatchLimitBytes) {
  const auto unit = static_cast<std::size_t>(words) * 4;
  return unit * (unit < limitBytes ? limitBytes / unit : 1);
}

// Reads the settings file; prints the defaults-restored text and returns the
// defaults when it is missing, shorter than 12 bytes or out of range. Only
// the first 12 bytes of a longer file count.
Settings loadSettings();
// Prints the defaults-restored text and returns the defaults.
Settings restoreDefaults();
// Replaces the file by a new 12-byte one; prints the Fatal message, and
// keeps the file as it was, when the new one cannot be written.
[[nodiscard]] ExitStatus saveSettings(const Settings& settings);

}  // namespace tarnwick
