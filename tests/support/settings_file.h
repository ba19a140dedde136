// The settings file as the program stores it: skipCF, ReadBuffer and
// WriteBuffer, each a little-endian 32-bit word, in that order.
#pragma once

#include <cstdint>
#include <string>

#include "support/files.h"

namespace tarnwick::test {

inline std::string settingsBytes(std::int32_t skipCF, std::int32_t readBuffer,
                                 std::int32_t writeBuffer) {
  std::string bytes;
  for (const std::int32_t value : {skipCF, readBuffer, writeBuffer}) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<char>(bits >> shift));
  }
  return bytes;
}

// Tarnwick.cfg in the current directory, so that no run prints the
// defaults-restored text unless a test wants it.
inline void writeSettings(std::int32_t skipCF, std::int32_t readBuffer, std::int32_t writeBuffer) {
  writeBytes("Tarnwick.cfg", settingsBytes(skipCF, readBuffer, writeBuffer));
}

}  // namespace tarnwick::test
