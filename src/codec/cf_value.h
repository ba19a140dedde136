// The CF value: the archive's 32-bit check value of a file's bytes. Starting
// from a fixed seed, each byte is XORed in shifted left by 0, 1, ..., 24 bits
// in turn, so every byte lands wholly inside the word.
//
// Bytes whose distance is a multiple of 25 share a shift, so XORing whole
// blocks together before shifting gives the same value. Blocks of 200 bytes
// (25 x 8) are both a whole number of cycles and of 64-bit words: the long
// runs of a file are folded 8 bytes per XOR, and only the 25 byte lanes of
// the accumulated block are shifted at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tarnwick {

inline constexpr std::uint32_t kCfSeed = 0x13C62DE1;
// Stored in an entry when no CF value was computed.
inline constexpr std::uint32_t kCfNotComputed = 0xFFFFFFFF;
inline constexpr std::int32_t kCfShiftCycle = 25;

// The XOR of any number of 200-byte blocks, kept as 25 64-bit words.
class CfBlockSum final {
 public:
  static constexpr std::size_t kWords = 25;
  static constexpr std::size_t kBytes = kWords * 8;
  static_assert(kBytes % kCfShiftCycle == 0, "a block must hold whole shift cycles");

  // Adds the kBytes bytes at block.
  void add(const std::uint8_t* block) {
    for (std::size_t i = 0; i < kWords; ++i) {
      std::uint64_t word;
      std::memcpy(&word, block + i * 8, 8);
      words_[i] ^= word;
    }
  }
  void addWord(std::size_t index, std::uint64_t word) { words_[index] ^= word; }
  // The 200 accumulated bytes reduced to the 25 that share a shift: lane j
  // is the XOR of the bytes at j, j + 25, j + 50, ...
  std::array<std::uint8_t, kCfShiftCycle> lanes() const;
  bool empty() const;

 private:
  std::array<std::uint64_t, kWords> words_{};
};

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
  // Folds blocks that followed each other directly at the current position;
  // the shift is the same afterwards, since a block is whole cycles.
  void fold(const CfBlockSum& blocks);
  std::uint32_t value() const { return value_; }
  void overwrite(std::uint32_t value) { value_ = value; }

 private:
  std::uint32_t value_ = kCfSeed;
  std::int32_t shift_ = 0;  // shift for the next byte, 0 ... 24
};

}  // namespace tarnwick
