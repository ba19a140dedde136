// A growing bit string of fixed capacity, written least significant bit
// first in 32-bit words: the form in which a tree description is built.
// Bit i of the string is bit (i mod 8) of byte (i div 8) of bytes().
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tarnwick {

class BitVector final {
 public:
  static constexpr std::int32_t kWords = 100;  // 3200 bits; a description needs at most 3069

  void clear();
  void putOne();
  void putZero();
  // Appends the 8 bits of value, least significant first; -1 (the symbol of
  // an internal node) appends nothing.
  void putByte(std::int32_t value);
  // Replaces the whole string by the first totalBits bits of words.
  void assign(const std::array<std::uint32_t, kWords>& words, std::int32_t totalBits);

  std::int32_t totalBits() const { return totalBits_; }
  // The bit count rounded up to whole bytes.
  std::int32_t byteLength() const { return (totalBits_ + 7) / 8; }
  // The first byteLength() bytes of the words in little-endian order: the
  // bytes stored in an archive entry.
  std::span<const std::uint8_t> bytes() const;
  const std::array<std::uint32_t, kWords>& words() const { return words_; }

 private:
  void advance(std::int32_t bits);

  std::int32_t wordIndex_ = 0;  // word being filled
  std::int32_t bitOffset_ = 0;  // next bit inside it, 0 ... 31
  std::array<std::uint32_t, kWords> words_{};
  std::int32_t totalBits_ = 0;
  mutable std::array<std::uint8_t, kWords * 4> bytes_{};  // little-endian image of words_
};

}  // namespace tarnwick
