// Builds bit strings by hand in the archive's bit order (bit i is bit
// i mod 8 of byte i div 8), for tree descriptions and packed data in
// tests, damaged ones included.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick::test {

class BitWriter {
 public:
  // Appends "1" and "0" characters as bits, in order; spaces are skipped.
  BitWriter& bits(std::string_view pattern) {
    for (const char c : pattern) {
      if (c != ' ') bit(c == '1');
    }
    return *this;
  }
  BitWriter& bit(bool one) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (one) bytes_.back() |= static_cast<std::uint8_t>(1u << (count_ % 8));
    ++count_;
    return *this;
  }
  // Appends length bits of value, least significant first.
  BitWriter& value(std::uint64_t value, int length = 8) {
    for (int i = 0; i < length; ++i)
      bit(((value >> i) & 1) != 0);
    return *this;
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t bitCount() const { return count_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t count_ = 0;
};

}  // namespace tarnwick::test
