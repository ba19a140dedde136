#include "codec/decode_table.h"

namespace tarnwick {

// The walk of every k-bit string, one bit position at a time: after step
// d, slot i holds the walk of the low d bits of i. The first stored bit is
// the lowest index bit, so step d turns slot i into slots i (next bit 0)
// and i + 2^d (next bit 1), which lie beyond every slot still to be read.
void DecodeTable::build(const HuffmanTree& tree) {
  const TreeWalk walk(tree);
  entries_[0] = DecodeEntry{};
  nodes_[0] = static_cast<std::uint16_t>(walk.root());
  for (std::uint32_t depth = 0; depth < kBits; ++depth) {
    const std::uint32_t half = 1u << depth;
    for (std::uint32_t i = 0; i < half; ++i) {
      const DecodeEntry entry = entries_[i];
      const std::int32_t node = nodes_[i];
      for (std::uint32_t bit = 0; bit < 2; ++bit) {
        DecodeEntry next = entry;
        std::int32_t reached = node;
        if (entry.count < kMaxSymbols) {
          reached = walk.follow(node, bit);
          if (walk.isLeaf(reached)) {
            next.symbols |= std::uint32_t{walk.symbol(reached)} << (8 * next.count);
            ++next.count;
            next.bits = static_cast<std::uint8_t>(depth + 1);
            reached = walk.root();
          }
        }
        entries_[i + bit * half] = next;
        nodes_[i + bit * half] = static_cast<std::uint16_t>(reached);
      }
    }
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].count != 0) continue;
    entries_[i].bits = kBits;
    entries_[i].node = nodes_[i];
  }
}

}  // namespace tarnwick
