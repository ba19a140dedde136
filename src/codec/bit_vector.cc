/*
 * Bits are ORed into zeroed 32-bit words at a cursor of word and bit offset; bytes are made from
 * the words only on request.
 */
#include "codec/bit_vector.h"

#include <cassert>

namespace tarnwick {

void BitVector::clear() {
  words_.fill(0);
  wordIndex_ = 0;
  bitOffset_ = 0;
  totalBits_ = 0;
}

void BitVector::putOne() {
  assert(wordIndex_ < kWords);
  ++totalBits_;
  words_[static_cast<std::size_t>(wordIndex_)] |= std::uint32_t{1} << bitOffset_;
  advance(1);
}

void BitVector::putZero() {
  // Nothing is stored: the bit at the cursor is already 0.
  ++totalBits_;
  advance(1);
}

void BitVector::putByte(std::int32_t value) {
  if (value == -1) return;
  assert(wordIndex_ + 1 < kWords);
  totalBits_ += 8;
  // At offset 28 the low 4 bits go to this word and the high 4 to the next.
  const std::uint64_t placed = static_cast<std::uint64_t>(value & 0xFF) << bitOffset_;
  const auto index = static_cast<std::size_t>(wordIndex_);
  words_[index] |= static_cast<std::uint32_t>(placed);
  words_[index + 1] |= static_cast<std::uint32_t>(placed >> 32);
  advance(8);
}

void BitVector::assign(const std::array<std::uint32_t, kWords>& words, std::int32_t totalBits) {
  // Bits past totalBits must be 0, since later appends OR onto them.
  words_ = words;
  totalBits_ = totalBits;
  wordIndex_ = totalBits / 32;
  bitOffset_ = totalBits % 32;
}

std::span<const std::uint8_t> BitVector::bytes() const {
  const auto length = static_cast<std::size_t>(byteLength());
  // Rewrites bytes_, which earlier returned spans also view.
  for (std::size_t i = 0; i < length; ++i)
    bytes_[i] = static_cast<std::uint8_t>(words_[i / 4] >> (8 * (i % 4)));
  return std::span(bytes_).first(length);
}

void BitVector::advance(std::int32_t bits) {
  bitOffset_ += bits;
  // At most 31 + 8 = 39, so one subtraction suffices.
  if (bitOffset_ > 31) {
    ++wordIndex_;
    bitOffset_ -= 32;
  }
}

}  // namespace tarnwick
