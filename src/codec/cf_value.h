// The CF value: the archive's 32-bit check value of a file's bytes. Starting
// from a fixed seed, each byte is XORed in shifted left by 0, 1, ..., 24 bits
// in turn, so every byte lands wholly inside the word.
#pragma once

#include <cstdint>
#include <span>

namespace tarnwick {

inline constexpr std::uint32_t kCfSeed = 0x13C62DE1;
// Stored in an entry when no CF value was computed.
inline constexpr std::uint32_t kCfNotComputed = 0xFFFFFFFF;
inline constexpr std::int32_t kCfShiftCycle = 25;

// Running CF value of a byte sequence delivered in pieces.
class CfAccumulator final {
 public:
  void reset() {
    value_ = kCfSeed;
    shift_ = 0;
  }
  void fold(std::uint8_t byte) {
    value_ ^= static_cast<std::uint32_t>(byte) << shift_;
    if (++shift_ == kCfShiftCycle) shift_ = 0;
  }
  void fold(std::span<const std::uint8_t> bytes);
  std::uint32_t value() const { return value_; }
  void overwrite(std::uint32_t value) { value_ = value; }

 private:
  std::uint32_t value_ = kCfSeed;
  std::int32_t shift_ = 0;  // shift for the next byte, 0 ... 24
};

}  // namespace tarnwick
