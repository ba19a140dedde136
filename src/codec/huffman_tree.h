// One file's Huffman tree in a flat pool of 512 nodes linked by index (-1 =
// none). build() makes the tree, the code table and the tree description
// from byte frequencies with fixed tie-breaking, so the same file always
// gives the same bits; parse() rebuilds the pool from a stored description
// for the decoder.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "codec/bit_vector.h"
#include "codec/frequency_table.h"

namespace tarnwick {

struct TreeNode {
  std::int32_t weight;     // frequency of a leaf, sum of the children otherwise
  std::int32_t symbol;     // byte value of a leaf, -1 for an internal node (builder)
  std::int32_t zeroChild;  // node reached by code bit 0, -1 if none
  std::int32_t oneChild;   // node reached by code bit 1, -1 if none
  std::int32_t parent;     // -1 for the root and unused nodes
  bool done;               // no longer a candidate for selection
};

struct CodeWord {
  std::uint64_t bits;   // bit 0 is sent first
  std::int32_t length;  // 0 for a byte value that does not occur
};

class HuffmanTree final {
 public:
  static constexpr std::int32_t kNodes = 512;
  static constexpr std::int32_t kLeaves = 256;

  // Builds tree, code table and description from a file's byte counts.
  void build(const FrequencyTable& frequency);

  const CodeWord& code(std::uint8_t value) const { return codes_[value]; }
  const BitVector& description() const { return description_; }

  // Rebuilds the node pool and root from a stored description. A
  // description that would need a node index above 511 leaves no tree
  // (root -1) and returns false; bits past the given bytes read as 0.
  bool parse(std::span<const std::uint8_t> bytes);

  std::int32_t root() const { return root_; }
  std::int32_t nodeCount() const { return nodeCount_; }
  const TreeNode& node(std::int32_t index) const { return nodes_[static_cast<std::size_t>(index)]; }
  const std::array<TreeNode, kNodes>& nodes() const { return nodes_; }

 private:
  TreeNode& mutableNode(std::int32_t index) { return nodes_[static_cast<std::size_t>(index)]; }
  // Selects and merges until fewer than two candidates are left; returns
  // the last node selected, -1 when there was none.
  std::int32_t mergeAll();
  std::int32_t merge(std::int32_t zero, std::int32_t one);
  void fillCodes();
  void writeTree();
  void makeSingleSymbol(std::int32_t value);
  void writeEmpty();
  void parseSingleSymbol(std::int32_t value);
  static constexpr std::size_t kLinkedAhead = 4;    // see takeLeaves
  static constexpr std::size_t kPaddedBytes = 400;  // more than any built description
  struct ParseCursor;
  enum class Step { more, finished, poolFull };
  bool parseTree(std::span<const std::uint8_t> bytes);
  // Loads may start at bytes[0 ... loads - 1].
  void takeLeaves(ParseCursor& cursor, const std::uint8_t* bytes, std::size_t loads,
                  std::size_t end);
  [[gnu::noinline]] static void linkLongChain(TreeNode* chain, std::uint32_t* chainPath,
                                              std::uint32_t first, std::size_t count);
  static void linkChainNode(TreeNode* chain, std::uint32_t* chainPath, std::uint32_t first,
                            std::size_t k);
  Step stepRun(ParseCursor& cursor, std::span<const std::uint8_t> bytes);
  bool addChain(ParseCursor& cursor, std::uint32_t count);
  void linkChain(ParseCursor& cursor, std::int32_t first, std::uint32_t count);

  std::int32_t nodeCount_ = 0;
  std::int32_t root_ = -1;
  std::int32_t changedNodes_ =
      kNodes;  // nodes 0 ... changedNodes_ - 1 may differ from a parse's start
  std::array<TreeNode, kNodes> nodes_{};
  std::array<CodeWord, 256> codes_{};
  BitVector description_;
};

}  // namespace tarnwick
