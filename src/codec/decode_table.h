// Decoding by table: for every value of the next kBits stored bits (bit 0
// first), what the walk from the root does with them. An entry lists the
// symbols completed on the way (at most kMaxSymbols) and the bits used up
// to the last of them, after which the walk is back at the root. When no
// symbol completes within kBits bits (a long code word, or a damaged tree
// that stays in place), the entry uses all kBits bits and names the node
// the walk stands on, from which the bit walk carries on.
//
// The table is made by walking, with the same steps as the bit walk, so it
// is exact for every tree a description can produce, malformed ones
// included.
#pragma once

#include <array>
#include <cstdint>

#include "codec/huffman_tree.h"
#include "codec/tree_walk.h"

namespace tarnwick {

struct DecodeEntry {
  std::uint8_t bits;      // bits this entry uses up (first: the decoder's shift count)
  std::uint8_t count;     // symbols completed, 0 ... kMaxSymbols
  std::uint16_t node;     // count 0 only: where the walk stands after kBits bits
  std::uint32_t symbols;  // the completed symbols, the first in the low byte
};

class DecodeTable final {
 public:
  static constexpr int kBits = 11;
  static constexpr int kMaxSymbols = 4;
  static_assert(HuffmanTree::kNodes <= 0x10000, "nodes must fit the entry's node field");

  // The root of the tree must not be -1.
  void build(const HuffmanTree& tree);
  const DecodeEntry& lookup(std::uint64_t nextBits) const {
    return entries_[nextBits & ((std::uint64_t{1} << kBits) - 1)];
  }

 private:
  std::array<DecodeEntry, (1u << kBits)> entries_{};
  std::array<std::uint16_t, (1u << kBits)> nodes_{};  // where each walk stands, while building
};

}  // namespace tarnwick
