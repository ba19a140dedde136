// The walk follows the description grammar without building nodes: a 1
// goes down to a new child, a 0 closes the current node (a leaf when
// nothing was announced below it, then 8 value bits follow) and goes back
// up; the 0 that closes the root ends the description.
#include "codec/description_shape.h"

#include <algorithm>
#include <array>

#include "codec/huffman_tree.h"

namespace tarnwick {
namespace {

constexpr std::int32_t kValueBits = 8;
constexpr std::int32_t kFormBits = 2 + kValueBits;  // single-symbol and empty forms

class BitCursor final {
 public:
  explicit BitCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool atEnd() const { return next_ >= bytes_.size() * 8; }
  std::uint32_t take() {
    const std::uint32_t bit = (bytes_[next_ / 8] >> (next_ % 8)) & 1u;
    ++next_;
    return bit;
  }
  std::size_t position() const { return next_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t next_ = 0;
};

// The stored length of a description of `bits` bits, -1 when the bits after
// it in its last byte are not all 0.
std::int32_t storedLength(std::span<const std::uint8_t> bytes, std::size_t bits) {
  const std::size_t length = (bits + 7) / 8;
  if (bits % 8 != 0 && (bytes[length - 1] >> (bits % 8)) != 0) return -1;
  return static_cast<std::int32_t>(length);
}

DescriptionShape measureForm(std::span<const std::uint8_t> bytes) {
  if (bytes.size() * 8 < static_cast<std::size_t>(kFormBits)) return {};
  const bool single = (bytes[0] & 2) != 0;
  const std::uint32_t value = (bytes[0] >> 2) | (std::uint32_t{bytes[1]} & 3) << 6;
  if (!single && value != 0) return {};
  const std::int32_t code = single ? 1 : 0;
  return {storedLength(bytes, kFormBits), code, code};
}

DescriptionShape measureTree(std::span<const std::uint8_t> bytes) {
  // Per open node, from the root down: children announced so far.
  std::array<std::uint8_t, HuffmanTree::kNodes> children{};
  std::int32_t depth = 0;
  std::int32_t nodes = 1;
  DescriptionShape shape{-1, HuffmanTree::kNodes, 0};
  // The form bit 1 is also the announcement of the root's zero child.
  BitCursor bits(bytes);
  while (!bits.atEnd()) {
    if (bits.take() == 1) {
      if (children[static_cast<std::size_t>(depth)] == 2 || ++nodes >= HuffmanTree::kNodes)
        return {};
      ++children[static_cast<std::size_t>(depth)];
      children[static_cast<std::size_t>(++depth)] = 0;
      continue;
    }
    const std::uint8_t closed = children[static_cast<std::size_t>(depth)];
    if (closed == 1) return {};
    if (depth == 0) {
      if (closed != 2) return {};
      shape.length = storedLength(bytes, bits.position());
      return shape.length < 0 ? DescriptionShape{} : shape;
    }
    if (closed == 0) {
      shape.shortestCode = std::min(shape.shortestCode, depth);
      shape.longestCode = std::max(shape.longestCode, depth);
      for (std::int32_t k = 0; k < kValueBits; ++k) {
        if (bits.atEnd()) return {};
        bits.take();
      }
    }
    --depth;
  }
  return {};
}

}  // namespace

DescriptionShape measureDescription(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  return (bytes[0] & 1) != 0 ? measureTree(bytes) : measureForm(bytes);
}

}  // namespace tarnwick
