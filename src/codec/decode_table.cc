#include "codec/decode_table.h"

namespace tarnwick {

void DecodeTable::build(const HuffmanTree& tree) {
  const TreeWalk walk(tree);
  fill(walk, 0, 0, walk.root(), DecodeEntry{});
}

// Walks every bit string depth-first, so each prefix is walked once. Once
// an entry is decided by its first `depth` bits, every index sharing them
// (a stride of 2^depth, as the first stored bit is the lowest index bit)
// gets the same entry.
void DecodeTable::fill(const TreeWalk& walk, int depth, std::uint32_t prefix, std::int32_t node,
                       DecodeEntry entry) {
  if (depth == kBits || entry.count == kMaxSymbols) {
    if (entry.count == 0) {
      entry.bits = kBits;
      entry.node = static_cast<std::uint16_t>(node);
    }
    for (std::uint32_t index = prefix; index < entries_.size(); index += 1u << depth)
      entries_[index] = entry;
    return;
  }
  for (std::uint32_t bit = 0; bit < 2; ++bit) {
    DecodeEntry next = entry;
    std::int32_t reached = walk.follow(node, bit);
    if (walk.isLeaf(reached)) {
      next.symbols |= std::uint32_t{walk.symbol(reached)} << (8 * next.count);
      ++next.count;
      next.bits = static_cast<std::uint8_t>(depth + 1);
      reached = walk.root();
    }
    fill(walk, depth + 1, prefix | (bit << depth), reached, next);
  }
}

}  // namespace tarnwick
