// Every integer the program stores (entry fields, settings, packed data
// words) is little-endian whatever the host's byte order; these are the
// only places that convert.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarnwick {

inline std::uint32_t toLittleEndian(std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(value);
  return value;
}

inline std::uint64_t toLittleEndian(std::uint64_t value) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(value);
  return value;
}

inline void storeLe32(std::uint8_t* out, std::uint32_t value) {
  value = toLittleEndian(value);
  std::memcpy(out, &value, sizeof value);
}

inline std::uint32_t loadLe32(const std::uint8_t* in) {
  std::uint32_t value;
  std::memcpy(&value, in, sizeof value);
  return toLittleEndian(value);
}

inline std::uint64_t loadLe64(const std::uint8_t* in) {
  std::uint64_t value;
  std::memcpy(&value, in, sizeof value);
  return toLittleEndian(value);
}

}  // namespace tarnwick
