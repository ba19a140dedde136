// One step of the decoder's walk through a parsed tree, shared by the bit
// walk and by the construction of the decode table so that both treat a
// damaged tree alike: a missing child leaves the walk where it is, and any
// node without a one child counts as a leaf (the walk then restarts at the
// root).
#pragma once

#include <cstdint>

#include "codec/huffman_tree.h"

namespace tarnwick {

class TreeWalk final {
 public:
  explicit TreeWalk(const HuffmanTree& tree) : nodes_(tree.nodes().data()), root_(tree.root()) {}

  std::int32_t root() const { return root_; }
  // The node reached from `from` by one stored bit.
  std::int32_t follow(std::int32_t from, std::uint64_t bit) const {
    const TreeNode& node = nodes_[from];
    const std::int32_t next = bit != 0 ? node.oneChild : node.zeroChild;
    return next == -1 ? from : next;
  }
  bool isLeaf(std::int32_t index) const { return nodes_[index].oneChild == -1; }
  std::uint8_t symbol(std::int32_t index) const {
    return static_cast<std::uint8_t>(nodes_[index].symbol);
  }

 private:
  const TreeNode* nodes_;
  std::int32_t root_;
};

}  // namespace tarnwick
