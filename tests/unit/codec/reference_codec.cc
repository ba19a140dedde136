/*
 * Carries out counting, tree building, description parsing, packing and unpacking in the plainest
 * way, as expected results for the tests. referenceBuild() drives Builder, which merges nodes in a
 * pool, derives the code words from parent links and collects the description as single bits.
 * referenceParse() turns such a description back into a pool, numbered in order of arrival from
 * root 0 instead of by byte value. referencePack() and referenceWalk() take a finished HuffmanTree
 * and are inverse steps over the packed bits. Bits fill each byte from the lowest upward
 * throughout.
 */
#include "reference_codec.h"

namespace tarnwick::test {
namespace {

// Nodes 0 to 255 are the leaves, indexed by byte value; merged nodes follow from 256. At most 255
// merges can happen, so the highest index used is 510.
struct Builder {
  ReferenceTree tree{};
  std::int32_t nodeCount = 0;
  std::vector<bool> bits;

  // The strict comparison lets the lowest index win among equal weights, so leaves go before
  // merged nodes and older merged nodes before newer ones. The result is -1 once no node is left
  // to pick.
  std::int32_t selectMin() const {
    std::int32_t best = -1;
    for (std::int32_t i = 0; i < nodeCount; ++i) {
      if (tree.nodes[i].done) continue;
      if (best == -1 || tree.nodes[i].weight < tree.nodes[best].weight) best = i;
    }
    return best;
  }
  void merge(std::int32_t a, std::int32_t b) {
    const std::int32_t k = nodeCount++;
    // Adding as unsigned makes an overflowing sum wrap instead of being undefined: 2147483647 + 1
    // becomes -2147483648.
    const auto weight = static_cast<std::int32_t>(static_cast<std::uint32_t>(tree.nodes[a].weight) +
                                                  static_cast<std::uint32_t>(tree.nodes[b].weight));
    tree.nodes[k] = {weight, -1, a, b, -1, false};
    tree.nodes[a].parent = k;
    tree.nodes[b].parent = k;
  }
  // Merged nodes carry symbol -1 and write nothing, which lets describe() call this for any node.
  void putByte(std::int32_t value) {
    if (value == -1) return;
    for (int k = 0; k < 8; ++k)
      bits.push_back(((value >> k) & 1) != 0);
  }
  // Each child costs a 1 on entry and a 0 on leaving, the root only its final 0, and each leaf 8
  // value bits. With n leaves that is 4(n - 1) + 1 + 8n bits: 33 for 3 leaves, 3069 for 256.
  void describe(std::int32_t n) {
    const TreeNode& node = tree.nodes[n];
    if (node.zeroChild != -1) {
      bits.push_back(true);
      describe(node.zeroChild);
    }
    if (node.oneChild != -1) {
      bits.push_back(true);
      describe(node.oneChild);
    }
    bits.push_back(false);
    putByte(node.symbol);
  }
  void fillCodes() {
    for (std::int32_t v = 0; v < 256; ++v) {
      tree.codes[v] = {0, 0};
      if (tree.root == -1) continue;
      std::vector<std::int32_t> path;  // leaf first
      std::int32_t at = v;
      for (; at != -1; at = tree.nodes[at].parent) {
        path.push_back(at);
        if (at == tree.root) break;
      }
      // An unused byte value has no parent, so its climb ends at -1 without meeting the root and
      // its length stays 0.
      if (at != tree.root) continue;
      const auto length = static_cast<std::int32_t>(path.size()) - 1;
      std::uint64_t code = 0;
      for (std::int32_t depth = 1; depth <= length; ++depth) {
        // The path is leaf first, so this index walks it from the root down and the branch at the
        // root becomes bit 0. With 0x61 the zero child of 256, and 256 the one child of root 257,
        // the path is 0x61, 256, 257 and the code is 0b01 with length 2.
        const std::int32_t n = path[static_cast<std::size_t>(length - depth)];
        // A shift by 64 or more would be undefined, so deeper branches add no bit, though length
        // still counts them.
        if (tree.nodes[tree.nodes[n].parent].oneChild == n && depth - 1 < 64)
          code |= std::uint64_t{1} << (depth - 1);
      }
      tree.codes[v] = {code, length};
    }
  }
};

}  // namespace

std::uint32_t referenceCf(std::span<const std::uint8_t> bytes) {
  std::uint32_t h = 0x13C62DE1;
  int s = 0;
  for (const std::uint8_t b : bytes) {
    // The shift runs from 0 to 24 and restarts, so byte 25 is placed like byte 0, and no byte
    // loses bits off the top of the word.
    h ^= static_cast<std::uint32_t>(b) << s;
    if (++s > 24) s = 0;
  }
  return h;
}

FrequencyTable referenceCount(std::span<const std::uint8_t> bytes) {
  FrequencyTable frequency{};
  for (const std::uint8_t b : bytes)
    ++frequency[b];
  return frequency;
}

ReferenceTree referenceBuild(const FrequencyTable& frequency) {
  Builder b;
  b.tree.root = -1;
  for (std::int32_t i = 256; i < 512; ++i)
    b.tree.nodes[i] = {0, -1, -1, -1, -1, true};
  for (std::int32_t i = 0; i < 256; ++i)
    b.tree.nodes[i] = {frequency[i], i, -1, -1, -1, frequency[i] == 0};
  b.nodeCount = 256;
  std::int32_t lastSelected = -1;
  for (;;) {
    const std::int32_t first = b.selectMin();
    if (first == -1) break;
    // Marking the first pick before the second search keeps selectMin() from returning the same
    // node twice.
    b.tree.nodes[first].done = true;
    lastSelected = first;
    const std::int32_t second = b.selectMin();
    if (second == -1) break;
    b.tree.nodes[second].done = true;
    b.merge(first, second);
  }
  b.tree.root = b.nodeCount - 1;
  const TreeNode& top = b.tree.nodes[b.tree.root];
  // Without a merge nodeCount is still 256 and the candidate root is leaf 255, which has no
  // children. That covers both no symbol and a single one; lastSelected separates the two below.
  if (top.zeroChild == -1 && top.oneChild == -1) b.tree.root = -1;
  // Must run while root is still -1 for a single symbol: it clears all codes, and the one-bit code
  // is entered afterwards.
  b.fillCodes();
  if (b.tree.root != -1) {
    b.describe(b.tree.root);
  } else if (lastSelected != -1) {
    b.bits = {false, true};
    b.putByte(lastSelected);
    b.tree.codes[lastSelected] = {1, 1};
    b.tree.root = 256;
    // Both children are the same leaf, so either bit decodes to it. The leaf's parent stays -1
    // here, whereas referenceParse() sets it to 256.
    b.tree.nodes[256].zeroChild = lastSelected;
    b.tree.nodes[256].oneChild = lastSelected;
  } else {
    b.bits = {false, false};
    b.putByte(0);
  }
  b.tree.descriptionBits = static_cast<std::int32_t>(b.bits.size());
  b.tree.description.assign((b.bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < b.bits.size(); ++i) {
    if (b.bits[i]) b.tree.description[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  return b.tree;
}

// A 0 or 1 as the first bit chooses the empty or single-symbol forms
// against the tree form. In the tree form a 1 adds a child to the current
// node (its zero child first) and moves to it; a 0 moves back to the
// parent, and after a 1 the next 8 bits are the value of the node left; a
// 0 at the root ends the byte it is in. A value cut off by the end of the
// bytes is not set; a 512th node leaves no tree.
ReferenceParse referenceParse(std::span<const std::uint8_t> bytes) {
  ReferenceParse result{};
  result.nodes.fill({0, 0, -1, -1, -1, true});
  result.root = -1;
  result.parsed = true;
  // Bits past the end read as 0, so no bytes at all give the empty form, and a short single-symbol
  // form gets zeros for its missing value bits.
  const auto bit = [&](std::size_t i) {
    return i / 8 < bytes.size() ? (bytes[i / 8] >> (i % 8)) & 1 : 0;
  };
  if (bit(0) == 0) {
    if (bit(1) == 1) {
      std::int32_t value = 0;
      for (std::size_t k = 0; k < 8; ++k)
        value |= bit(2 + k) << k;
      result.root = 256;
      result.nodes[256].zeroChild = value;
      result.nodes[256].oneChild = value;
      result.nodes[static_cast<std::size_t>(value)].symbol = value;
      result.nodes[static_cast<std::size_t>(value)].parent = 256;
    }
    return result;
  }
  result.root = 0;
  std::int32_t count = 0;
  std::int32_t current = 0;
  bool previousWasOne = false;
  std::int32_t valueBitsLeft = 0;
  std::int32_t valueNode = 0;
  std::int32_t value = 0;
  for (std::size_t byte = 0; byte < bytes.size(); ++byte) {
    for (std::size_t k = 0; k < 8; ++k) {
      const std::int32_t b = bit(byte * 8 + k);
      if (valueBitsLeft > 0) {
        value |= b << (8 - valueBitsLeft);
        if (--valueBitsLeft == 0) result.nodes[static_cast<std::size_t>(valueNode)].symbol = value;
      } else if (b == 1) {
        // Index 511 is the last one available. On failure only the root is withdrawn; the links
        // made so far stay in the pool.
        if (count + 1 >= HuffmanTree::kNodes) {
          result.nodeCount = count;
          result.root = -1;
          result.parsed = false;
          return result;
        }
        const std::int32_t child = ++count;
        // A third child overwrites the one child link, while the node it displaces keeps its
        // parent.
        TreeNode& parent = result.nodes[static_cast<std::size_t>(current)];
        (parent.zeroChild == -1 ? parent.zeroChild : parent.oneChild) = child;
        result.nodes[static_cast<std::size_t>(child)].parent = current;
        current = child;
        previousWasOne = true;
      } else if (current == 0) {
        // This leaves only the bit loop; the next byte carries on with the root as current node.
        break;
      } else {
        // Remembered before moving up, because the value bits that follow belong to the node just
        // left.
        valueNode = current;
        current = result.nodes[static_cast<std::size_t>(current)].parent;
        if (previousWasOne) {
          valueBitsLeft = 8;
          value = 0;
        }
        previousWasOne = false;
      }
    }
  }
  result.nodeCount = count;
  return result;
}

Bytes referencePack(std::span<const std::uint8_t> input, const HuffmanTree& tree) {
  std::vector<bool> bits;
  for (const std::uint8_t b : input) {
    const CodeWord& code = tree.code(b);
    for (std::int32_t j = 0; j < code.length; ++j)
      bits.push_back(((code.bits >> j) & 1) != 0);
  }
  const std::size_t tail = bits.size() % 32;
  // A partial word takes tail / 8 + 1 bytes, even when tail is a multiple of 8: 33 bits give 5
  // bytes, but 40 bits give 6, the last one zero.
  Bytes packed(bits.size() / 32 * 4 + (tail != 0 ? tail / 8 + 1 : 0), 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) packed[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  return packed;
}

// With a nonzero fileSize and any packed bytes, the tree must have a root, since the walk starts
// there unchecked.
ReferenceDecode referenceWalk(const HuffmanTree& tree, std::span<const std::uint8_t> packed,
                              std::int32_t fileSize, std::size_t outCapacity) {
  ReferenceDecode result{{}, fileSize == 0, 0x13C62DE1};
  if (fileSize == 0) return result;
  Bytes buffer;
  buffer.reserve(outCapacity);
  std::int32_t produced = 0;
  std::int32_t node = tree.root();
  int shift = 0;
  for (const std::uint8_t byte : packed) {
    for (int k = 0; k < 8; ++k) {
      const TreeNode& current = tree.node(node);
      const std::int32_t child = ((byte >> k) & 1) != 0 ? current.oneChild : current.zeroChild;
      if (child != -1) node = child;
      // Having no one child is what makes a node a leaf here, even if it has a zero child. When
      // the wanted child is missing, the walk stays put and applies this test to the same node.
      if (tree.node(node).oneChild != -1) continue;
      const auto value = static_cast<std::uint8_t>(tree.node(node).symbol);
      if (buffer.size() == outCapacity) {
        result.written.insert(result.written.end(), buffer.begin(), buffer.end());
        buffer.clear();
      }
      buffer.push_back(value);
      result.cf ^= static_cast<std::uint32_t>(value) << shift;
      if (++shift > 24) shift = 0;
      node = tree.root();
      if (++produced == fileSize) {
        result.written.insert(result.written.end(), buffer.begin(), buffer.end());
        result.complete = true;
        return result;
      }
    }
  }
  // Bytes still in the buffer are dropped from written but already counted in cf: with outCapacity
  // 4 and 6 bytes decoded, written holds 4 and cf covers 6.
  return result;
}

}  // namespace tarnwick::test
