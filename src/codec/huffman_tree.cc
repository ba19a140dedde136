// Building keeps the candidates for selection in a binary heap ordered by
// (weight, index). That picks exactly the node a scan over the pool would
// pick (smallest weight, lowest index among equals) in log time, so leaves
// still win ties against internal nodes and older internal nodes against
// newer ones.
#include "codec/huffman_tree.h"

#include <algorithm>
#include <cassert>

namespace tarnwick {
namespace {

constexpr std::int32_t kLeaves = HuffmanTree::kLeaves;
constexpr std::int32_t kSingleSymbolRoot = 256;
constexpr TreeNode kParsedNode = {0, 0, -1, -1, -1, true};
constexpr TreeNode kUnusedInternalNode = {0, -1, -1, -1, -1, true};

// Weights are 32-bit as stored; real files never reach 2^31 bytes, so
// wrapping only keeps the arithmetic defined for arbitrary tables.
std::int32_t addWeights(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

struct Candidate {
  std::int32_t weight;
  std::int32_t index;
};

// Min-heap of the nodes still open for selection.
class CandidateHeap final {
 public:
  void push(Candidate candidate) {
    items_[static_cast<std::size_t>(size_++)] = candidate;
    std::push_heap(items_.begin(), items_.begin() + size_, after);
  }
  // The index of the smallest candidate, removed; -1 when none is left.
  std::int32_t popMin() {
    if (size_ == 0) return -1;
    std::pop_heap(items_.begin(), items_.begin() + size_, after);
    return items_[static_cast<std::size_t>(--size_)].index;
  }

 private:
  static bool after(const Candidate& a, const Candidate& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.index > b.index;
  }
  std::array<Candidate, kLeaves> items_{};  // never more open nodes than leaves
  std::int32_t size_ = 0;
};

// Bits i of a stored description; bits past its end read as 0.
class DescriptionBits final {
 public:
  explicit DescriptionBits(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t at(std::size_t i) const {
    return i / 8 < bytes_.size() ? (bytes_[i / 8] >> (i % 8)) & 1u : 0u;
  }
  std::int32_t byteAt(std::size_t first) const {
    std::int32_t value = 0;
    for (std::size_t k = 0; k < 8; ++k)
      value |= static_cast<std::int32_t>(at(first + k) << k);
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

void HuffmanTree::build(const SourceReader& reader) {
  build(reader.frequency());
}

void HuffmanTree::build(const FrequencyTable& frequency) {
  root_ = -1;
  description_.clear();
  std::fill(nodes_.begin() + kLeaves, nodes_.end(), kUnusedInternalNode);
  for (std::int32_t i = 0; i < kLeaves; ++i) {
    const std::int32_t weight = frequency[static_cast<std::size_t>(i)];
    mutableNode(i) = {weight, i, -1, -1, -1, weight == 0};
  }
  nodeCount_ = kLeaves;
  const std::int32_t lastSelected = mergeAll();
  root_ = nodeCount_ - 1;
  if (node(root_).zeroChild == -1 && node(root_).oneChild == -1) root_ = -1;
  fillCodes();
  if (root_ != -1) {
    writeNode(root_);
  } else if (lastSelected != -1) {
    makeSingleSymbol(lastSelected);
  } else {
    writeEmpty();
  }
}

std::int32_t HuffmanTree::mergeAll() {
  CandidateHeap candidates;
  for (std::int32_t i = 0; i < kLeaves; ++i) {
    if (!node(i).done) candidates.push({node(i).weight, i});
  }
  std::int32_t lastSelected = -1;
  for (;;) {
    const std::int32_t first = candidates.popMin();
    if (first == -1) break;
    mutableNode(first).done = true;
    lastSelected = first;
    const std::int32_t second = candidates.popMin();
    if (second == -1) break;
    mutableNode(second).done = true;
    const std::int32_t merged = merge(first, second);
    candidates.push({node(merged).weight, merged});
  }
  return lastSelected;
}

std::int32_t HuffmanTree::merge(std::int32_t zero, std::int32_t one) {
  assert(nodeCount_ < kNodes);
  const std::int32_t k = nodeCount_++;
  mutableNode(k) = {addWeights(node(zero).weight, node(one).weight), -1, zero, one, -1, false};
  mutableNode(zero).parent = k;
  mutableNode(one).parent = k;
  return k;
}

// Code bits are collected from the leaf upward, so the branch taken at the
// root ends up in bit 0. Bits deeper than 64 levels cannot be kept; no file
// small enough to store produces such a tree.
void HuffmanTree::fillCodes() {
  codes_.fill({0, 0});
  if (root_ == -1) return;
  for (std::int32_t v = 0; v < kLeaves; ++v) {
    std::uint64_t bits = 0;
    std::int32_t length = 0;
    std::int32_t at = v;
    while (at != root_) {
      const std::int32_t parent = node(at).parent;
      if (parent == -1) break;  // the byte value does not occur
      bits = (bits << 1) | (node(parent).oneChild == at ? 1u : 0u);
      ++length;
      at = parent;
    }
    if (at == root_) codes_[static_cast<std::size_t>(v)] = {bits, length};
  }
}

void HuffmanTree::writeNode(std::int32_t index) {
  const TreeNode& current = node(index);
  if (current.zeroChild != -1) {
    description_.putOne();
    writeNode(current.zeroChild);
  }
  if (current.oneChild != -1) {
    description_.putOne();
    writeNode(current.oneChild);
  }
  description_.putZero();
  description_.putByte(current.symbol);
}

void HuffmanTree::makeSingleSymbol(std::int32_t value) {
  description_.putZero();
  description_.putOne();
  description_.putByte(value);
  codes_[static_cast<std::size_t>(value)] = {1, 1};
  root_ = kSingleSymbolRoot;
  mutableNode(root_).zeroChild = value;
  mutableNode(root_).oneChild = value;
}

void HuffmanTree::writeEmpty() {
  description_.putZero();
  description_.putZero();
  description_.putByte(0);
}

bool HuffmanTree::parse(std::span<const std::uint8_t> bytes) {
  nodes_.fill(kParsedNode);
  root_ = -1;
  nodeCount_ = 0;
  const DescriptionBits bits(bytes);
  if (bits.at(0) == 0) {
    if (bits.at(1) == 1) parseSingleSymbol(bits.byteAt(2));
    return true;
  }
  return parseTree(bytes);
}

void HuffmanTree::parseSingleSymbol(std::int32_t value) {
  root_ = kSingleSymbolRoot;
  mutableNode(root_).zeroChild = value;
  mutableNode(root_).oneChild = value;
  mutableNode(value).symbol = value;
  mutableNode(value).parent = root_;
}

// Nodes are numbered in the order the description announces them. A 0 at
// the root ends the byte it is in; parsing goes on with the next byte, so
// trailing bytes of a damaged description still shape the tree.
bool HuffmanTree::parseTree(std::span<const std::uint8_t> bytes) {
  root_ = 0;
  std::int32_t current = root_;
  bool previousWasOne = false;
  std::int32_t valueBitsLeft = 0;  // > 0 while the value of valueNode is being read
  std::int32_t valueNode = 0;
  std::int32_t value = 0;
  for (const std::uint8_t byte : bytes) {
    for (std::int32_t k = 0; k < 8; ++k) {
      const std::int32_t bit = (byte >> k) & 1;
      if (valueBitsLeft > 0) {
        value |= bit << (8 - valueBitsLeft);
        if (--valueBitsLeft == 0) mutableNode(valueNode).symbol = value;
      } else if (bit == 1) {
        if (nodeCount_ + 1 >= kNodes) {
          root_ = -1;
          return false;
        }
        const std::int32_t child = ++nodeCount_;
        TreeNode& parent = mutableNode(current);
        (parent.zeroChild == -1 ? parent.zeroChild : parent.oneChild) = child;
        mutableNode(child).parent = current;
        current = child;
        previousWasOne = true;
      } else if (current == root_) {
        break;
      } else {
        valueNode = current;
        current = node(current).parent;
        if (previousWasOne) {
          valueBitsLeft = 8;
          value = 0;
        }
        previousWasOne = false;
      }
    }
  }
  return true;
}

}  // namespace tarnwick
