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
#include <bit>
#include <cassert>
#include <cstring>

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

// Bits of a stored description; bits past its end read as 0.
class DescriptionBits final {
 public:
  // A window holds the next kWindowBits bits from a position on: a 64-bit
  // load from the byte the position is in gives at least 57 of them.
  static constexpr std::uint32_t kWindowBits = 56;
  static constexpr std::uint64_t kWindowMask = (std::uint64_t{1} << kWindowBits) - 1;

  explicit DescriptionBits(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t at(std::size_t i) const {
    return i / 8 < bytes_.size() ? (bytes_[i / 8] >> (i % 8)) & 1u : 0u;
  }
  std::int32_t byteAt(std::size_t first) const {
    return static_cast<std::int32_t>(window(first) & 0xFF);
  }
  // Bits first ... first + kWindowBits - 1, the first lowest.
  std::uint64_t window(std::size_t first) const {
    static_assert(std::endian::native == std::endian::little);
    const std::size_t index = first / 8;
    std::uint64_t word = 0;
    if (index + sizeof word <= bytes_.size()) {
      std::memcpy(&word, bytes_.data() + index, sizeof word);
    } else if (index < bytes_.size()) {
      std::memcpy(&word, bytes_.data() + index, bytes_.size() - index);
    }
    return word >> (first % 8) & kWindowMask;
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

// Where a parse stands: the next bit, and the nodes from the root down to
// the current one, so that climbing any number of levels is a subtraction.
// The path has room for the nodes takeLeaves links ahead.
struct HuffmanTree::ParseCursor {
  std::size_t at = 0;
  std::size_t depth = 0;  // path[depth] is the current node
  bool previousWasOne = false;
  std::int32_t current() const { return static_cast<std::int32_t>(path[depth]); }
  std::array<std::uint32_t, kNodes + kLinkedAhead> path;
};

// Nodes are numbered in the order the description announces them. A 0 at
// the root ends the byte it is in; parsing goes on with the next byte, so
// trailing bytes of a damaged description still shape the tree. A value
// is taken as a whole; one cut off by the end of the bytes is not set.
//
// The description is taken a run at a time rather than bit by bit: a run
// of 1s is a chain of new nodes, each the first child of the one before;
// the 0 after it closes the last of them, a leaf, whose value follows; a
// run of 0s climbs as many levels. Most leaves, with the climb before
// them, lie within one load of the bytes and go through takeLeaves;
// stepRun takes the rest, near the ends of the bytes and of the pool.
bool HuffmanTree::parseTree(std::span<const std::uint8_t> bytes) {
  root_ = 0;
  ParseCursor cursor;
  cursor.path[0] = 0;
  const std::size_t end = bytes.size() * 8;
  // A copy with a load's worth of 0s after it lets takeLeaves load at any
  // byte; longer (damaged) descriptions it takes up to their last load.
  constexpr std::size_t kLoad = sizeof(std::uint64_t);
  std::array<std::uint8_t, kPaddedBytes + kLoad> padded;
  const std::uint8_t* loadable = bytes.data();
  std::size_t loads = bytes.size() < kLoad ? 0 : bytes.size() - kLoad + 1;
  if (bytes.size() <= kPaddedBytes) {
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    std::fill_n(padded.begin() + static_cast<std::ptrdiff_t>(bytes.size()), kLoad, 0);
    loadable = padded.data();
    loads = bytes.size();
  }
  while (cursor.at < end) {
    if (!cursor.previousWasOne && nodeCount_ != 0) {
      takeLeaves(cursor, loadable, loads, end);
      if (cursor.at >= end) break;
    }
    switch (stepRun(cursor, bytes)) {
      case Step::more:
        break;
      case Step::finished:
        return true;
      case Step::poolFull:
        root_ = -1;
        return false;
    }
  }
  return true;
}

// Takes leaves, each 0...0 1...1 0 and a value, for as long as one lies in
// the 56 bits a load at the current byte holds and before the end, its 0s
// do not climb to the root and its nodes, with kLinkedAhead more, fit in
// the pool. The current node is never one that a 1 has just announced,
// and it has its zero child (the root has one once any node exists), so a
// 1 makes the one child. Every chain is linked as if it had more than
// kLinkedAhead nodes, without a branch on its length: the links written
// past its end belong to the next kLinkedAhead nodes, which the next chain
// links again, and what is left of them is reset on the way out.
void HuffmanTree::takeLeaves(ParseCursor& cursor, const std::uint8_t* bytes, std::size_t loads,
                             std::size_t end) {
  constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;  // keeps the run counts below 64
  constexpr std::size_t kMaxNodes = kNodes - 1 - kLinkedAhead;
  std::size_t at = cursor.at;
  std::size_t depth = cursor.depth;
  std::uint32_t* const path = cursor.path.data();
  TreeNode* const nodes = nodes_.data();
  auto count = static_cast<std::size_t>(nodeCount_);
  while (at / 8 < loads) {
    std::uint64_t window = 0;
    std::memcpy(&window, bytes + at / 8, sizeof window);
    window >>= at % 8;
    const auto zeros = static_cast<std::size_t>(std::countr_zero(window | kTopBit));
    const auto ones = static_cast<std::size_t>(std::countr_one(window >> zeros));
    const std::size_t used = zeros + ones + 9;
    if (zeros > depth || used > DescriptionBits::kWindowBits || count + ones > kMaxNodes ||
        at + used > end)
      break;
    depth -= zeros;
    const std::uint32_t parent = path[depth];
    const auto first = static_cast<std::uint32_t>(count + 1);
    nodes[parent].oneChild = static_cast<std::int32_t>(first);
    TreeNode* const chain = nodes + first;
    std::uint32_t* const chainPath = path + depth + 1;
    for (std::size_t k = 0; k < kLinkedAhead; ++k)
      linkChainNode(chain, chainPath, first, k);
    if (ones > kLinkedAhead) [[unlikely]]
      linkLongChain(chain, chainPath, first, ones);
    chain[0].parent = static_cast<std::int32_t>(parent);
    TreeNode& leaf = chain[ones - 1];
    leaf.zeroChild = -1;
    leaf.symbol = static_cast<std::int32_t>(window >> (zeros + ones + 1) & 0xFF);
    count += ones;
    depth += ones - 1;
    at += used;
  }
  const std::size_t ahead = std::min(count + 1 + kLinkedAhead, std::size_t{kNodes});
  std::fill(nodes + count + 1, nodes + ahead, kParsedNode);
  nodeCount_ = static_cast<std::int32_t>(count);
  cursor.at = at;
  cursor.depth = depth;
}

// The nodes of a chain past the ones linked ahead; out of line, so that
// the common short chains keep their registers.
void HuffmanTree::linkLongChain(TreeNode* chain, std::uint32_t* chainPath, std::uint32_t first,
                                std::size_t count) {
  for (std::size_t k = kLinkedAhead; k < count; ++k)
    linkChainNode(chain, chainPath, first, k);
}

// Node k of a chain of first children from node first on gets the next
// node as its zero child and is made its parent.
void HuffmanTree::linkChainNode(TreeNode* chain, std::uint32_t* chainPath, std::uint32_t first,
                                std::size_t k) {
  const auto node = static_cast<std::int32_t>(first + k);
  chain[k].zeroChild = node + 1;
  chain[k + 1].parent = node;
  chainPath[k] = static_cast<std::uint32_t>(node);
}

// Bits one run at a time, each read with the end of the bytes in mind.
HuffmanTree::Step HuffmanTree::stepRun(ParseCursor& cursor, std::span<const std::uint8_t> bytes) {
  constexpr std::uint32_t kWindowBits = DescriptionBits::kWindowBits;
  const DescriptionBits bits(bytes);
  const std::size_t end = bytes.size() * 8;
  const std::uint64_t window = bits.window(cursor.at);
  const auto ones = static_cast<std::uint32_t>(std::countr_one(window));
  if (ones != 0) {
    if (!addChain(cursor, ones)) return Step::poolFull;
    cursor.previousWasOne = true;
  }
  if (ones == kWindowBits) {  // the run may go on past the window
    cursor.at += ones;
    return Step::more;
  }
  // The bit after the run is a 0.
  std::uint32_t used = ones;
  if (cursor.previousWasOne) {
    const std::size_t valueAt = cursor.at + ones + 1;
    if (valueAt + 8 > end) return Step::finished;
    mutableNode(cursor.current()).symbol =
        ones + 9 <= kWindowBits ? static_cast<std::int32_t>(window >> (ones + 1) & 0xFF)
                                : bits.byteAt(valueAt);
    --cursor.depth;
    used += 9;
    cursor.previousWasOne = false;
    if (used >= kWindowBits) {
      cursor.at += used;
      return Step::more;
    }
  }
  // One 0 more than the levels there are reaches the root, which ends its
  // byte.
  const std::uint64_t edge = std::uint64_t{1} << kWindowBits;  // a run ends at the window's end
  const auto zeros = static_cast<std::uint32_t>(std::countr_zero((window | edge) >> used));
  if (zeros > cursor.depth) {
    cursor.at = ((cursor.at + used + cursor.depth) / 8 + 1) * 8;
    cursor.depth = 0;
  } else {
    cursor.depth -= zeros;
    cursor.at += used + zeros;
  }
  return Step::more;
}

// A run of `count` 1s under the current node. Fails, after announcing the
// nodes up to index 511, where the run would need more.
bool HuffmanTree::addChain(ParseCursor& cursor, std::uint32_t count) {
  const std::uint32_t room = kNodes - 1 - static_cast<std::uint32_t>(nodeCount_);
  const std::uint32_t made = std::min(count, room);
  if (made != 0) {
    const std::int32_t first = nodeCount_ + 1;
    TreeNode& parent = mutableNode(cursor.current());
    (parent.zeroChild == -1 ? parent.zeroChild : parent.oneChild) = first;
    linkChain(cursor, first, made);
  }
  return made == count;
}

// Nodes first ... first + count - 1 below the current node, each the zero
// child of the one before; the last becomes the current node.
void HuffmanTree::linkChain(ParseCursor& cursor, std::int32_t first, std::uint32_t count) {
  TreeNode* const chain = &mutableNode(first);
  std::uint32_t* const chainPath = cursor.path.data() + cursor.depth + 1;
  const auto start = static_cast<std::uint32_t>(first);
  chain[0].parent = cursor.current();
  for (std::size_t k = 0; k + 1 < count; ++k)
    linkChainNode(chain, chainPath, start, k);
  chainPath[count - 1] = start + count - 1;
  cursor.depth += count;
  nodeCount_ = first + static_cast<std::int32_t>(count) - 1;
}

}  // namespace tarnwick
