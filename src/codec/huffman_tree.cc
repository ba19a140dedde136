// Selection uses two queues instead of scanning the pool: the leaves sorted
// by (weight, index), and the merged nodes in the order they were made.
// Merging always joins the two lightest candidates, so merged weights never
// decrease and the oldest merged node is also the lightest; comparing the
// two queue fronts (a leaf wins a tie, having the lower index) picks exactly
// the node a scan over the pool would pick: smallest weight, lowest index
// among equals. This holds while no weight wraps, which a file small enough
// to store guarantees (its counts add up to less than 2^31).
#include "codec/huffman_tree.h"

#include <algorithm>
#include <cassert>

namespace tarnwick {
namespace {

constexpr std::int32_t kSingleSymbolRoot = 256;
constexpr TreeNode kParsedNode = {0, 0, -1, -1, -1, true};
constexpr TreeNode kUnusedInternalNode = {0, -1, -1, -1, -1, true};

// Weights are 32-bit as stored; real files never reach 2^31 bytes, so
// wrapping only keeps the arithmetic defined for arbitrary tables.
std::int32_t addWeights(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Weight above the index, so that ordering the keys orders by weight, then
// index. Weights of a storable file are never negative.
std::uint64_t leafKey(std::int32_t weight, std::int32_t index) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(weight)) << 8 |
         static_cast<std::uint64_t>(index);
}

// Bits i of a stored description; bits past its end read as 0.
class DescriptionBits final {
 public:
  explicit DescriptionBits(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t at(std::size_t i) const {
    return i / 8 < bytes_.size() ? (bytes_[i / 8] >> (i % 8)) & 1u : 0u;
  }
  std::int32_t byteAt(std::size_t first) const {
    const std::size_t index = first / 8;
    const std::uint32_t low = index < bytes_.size() ? bytes_[index] : 0u;
    const std::uint32_t high = index + 1 < bytes_.size() ? bytes_[index + 1] : 0u;
    return static_cast<std::int32_t>(((low | high << 8) >> (first % 8)) & 0xFF);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Builds a description in locals, 32 bits at a time.
class DescriptionWriter final {
 public:
  // Appends the low `count` bits of bits (count at most 32), bit 0 first.
  void append(std::uint32_t bits, std::int32_t count) {
    pending_ |= std::uint64_t{bits} << pendingBits_;
    pendingBits_ += count;
    if (pendingBits_ >= 32) {
      words_[wordCount_++] = static_cast<std::uint32_t>(pending_);
      pending_ >>= 32;
      pendingBits_ -= 32;
    }
  }
  void finish(BitVector& description) {
    words_[wordCount_] = static_cast<std::uint32_t>(pending_);
    description.assign(words_, static_cast<std::int32_t>(wordCount_) * 32 + pendingBits_);
  }

 private:
  std::array<std::uint32_t, BitVector::kWords> words_{};
  std::size_t wordCount_ = 0;
  std::uint64_t pending_ = 0;
  std::int32_t pendingBits_ = 0;
};

}  // namespace

void HuffmanTree::build(const FrequencyTable& frequency) {
  root_ = -1;
  description_.clear();
  changedNodes_ = kNodes;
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
    writeTree();
  } else if (lastSelected != -1) {
    makeSingleSymbol(lastSelected);
  } else {
    writeEmpty();
  }
}

std::int32_t HuffmanTree::mergeAll() {
  std::array<std::uint64_t, kLeaves> leaves;  // leafKey of each leaf that occurs, sorted
  std::size_t leafCount = 0;
  for (std::int32_t i = 0; i < kLeaves; ++i) {
    if (!node(i).done) leaves[leafCount++] = leafKey(node(i).weight, i);
  }
  std::sort(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(leafCount));
  std::size_t nextLeaf = 0;
  std::int32_t nextMerged = kLeaves;  // merged nodes are nextMerged ... nodeCount_ - 1
  const auto selectMin = [&]() -> std::int32_t {
    const bool haveLeaf = nextLeaf < leafCount;
    const bool haveMerged = nextMerged < nodeCount_;
    if (haveLeaf && (!haveMerged ||
                     static_cast<std::int32_t>(leaves[nextLeaf] >> 8) <= node(nextMerged).weight))
      return static_cast<std::int32_t>(leaves[nextLeaf++] & 0xFF);
    return haveMerged ? nextMerged++ : -1;
  };
  std::int32_t lastSelected = -1;
  for (;;) {
    const std::int32_t first = selectMin();
    if (first == -1) break;
    mutableNode(first).done = true;
    lastSelected = first;
    const std::int32_t second = selectMin();
    if (second == -1) break;
    mutableNode(second).done = true;
    merge(first, second);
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

// Code words are handed down from the root: a child's code is its parent's
// with one more bit, so the branch taken at the root is bit 0. Every merged
// node has a higher index than its children, so going down the indices from
// the root reaches each parent before its children. Bits deeper than 64
// levels cannot be kept; no file small enough to store produces such a
// tree.
void HuffmanTree::fillCodes() {
  codes_.fill({0, 0});
  if (root_ == -1) return;
  std::array<CodeWord, kNodes - kLeaves> merged;
  merged[static_cast<std::size_t>(root_ - kLeaves)] = {0, 0};
  for (std::int32_t k = root_; k >= kLeaves; --k) {
    const CodeWord prefix = merged[static_cast<std::size_t>(k - kLeaves)];
    const std::uint64_t oneBit = prefix.length < 64 ? std::uint64_t{1} << prefix.length : 0;
    const TreeNode& parent = node(k);
    const auto place = [&](std::int32_t child, CodeWord code) {
      if (child < kLeaves) {
        codes_[static_cast<std::size_t>(child)] = code;
      } else {
        merged[static_cast<std::size_t>(child - kLeaves)] = code;
      }
    };
    place(parent.zeroChild, {prefix.bits, prefix.length + 1});
    place(parent.oneChild, {prefix.bits | oneBit, prefix.length + 1});
  }
}

// A built tree has leaves without children and merged nodes with both: a
// merged node is "1" (zero subtree) "1" (one subtree) "0", a leaf is "0"
// followed by its byte value. The walk keeps its own stack and bit
// accumulator so that nothing waits on memory between two appends.
void HuffmanTree::writeTree() {
  constexpr std::int32_t kEmitOne = -1;   // then the one subtree follows
  constexpr std::int32_t kEmitZero = -2;  // closes a merged node
  // At most three entries per level of a tree of at most 256 levels.
  std::array<std::int32_t, 3 * kLeaves + 1> pending;
  std::size_t depth = 0;
  pending[depth++] = root_;
  DescriptionWriter out;
  while (depth > 0) {
    const std::int32_t item = pending[--depth];
    if (item == kEmitOne) {
      out.append(1, 1);
    } else if (item == kEmitZero) {
      out.append(0, 1);
    } else if (const TreeNode& current = node(item); current.zeroChild == -1) {
      out.append(static_cast<std::uint32_t>(current.symbol) << 1, 9);
    } else {
      out.append(1, 1);
      pending[depth++] = kEmitZero;
      pending[depth++] = current.oneChild;
      pending[depth++] = kEmitOne;
      pending[depth++] = current.zeroChild;
    }
  }
  out.finish(description_);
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

// Only the nodes the last build or parse may have changed are reset: a
// parse of a small tree costs as little as the tree.
bool HuffmanTree::parse(std::span<const std::uint8_t> bytes) {
  std::fill(nodes_.begin(), nodes_.begin() + changedNodes_, kParsedNode);
  root_ = -1;
  nodeCount_ = 0;
  const DescriptionBits bits(bytes);
  if (bits.at(0) == 0) {
    changedNodes_ = kSingleSymbolRoot + 1;
    if (bits.at(1) == 1) parseSingleSymbol(bits.byteAt(2));
    return true;
  }
  const bool parsed = parseTree(bytes);
  changedNodes_ = nodeCount_ + 1;
  return parsed;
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
// trailing bytes of a damaged description still shape the tree. A value
// is taken as a whole; one cut off by the end of the bytes is not set.
bool HuffmanTree::parseTree(std::span<const std::uint8_t> bytes) {
  root_ = 0;
  std::int32_t current = root_;
  bool previousWasOne = false;
  const DescriptionBits bits(bytes);
  const std::size_t end = bytes.size() * 8;
  std::size_t at = 0;
  while (at < end) {
    if (bits.at(at) == 1) {
      ++at;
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
      at = (at / 8 + 1) * 8;
    } else {
      ++at;
      const std::int32_t valueNode = current;
      current = node(current).parent;
      if (previousWasOne) {
        if (end - at < 8) break;
        mutableNode(valueNode).symbol = bits.byteAt(at);
        at += 8;
      }
      previousWasOne = false;
    }
  }
  return true;
}

}  // namespace tarnwick
