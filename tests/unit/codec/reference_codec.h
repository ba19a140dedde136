// Straightforward implementations of every codec stage, one step per byte
// or per bit as the archive format describes them. The product's fast
// paths are compared with these on random and damaged inputs, and the
// benchmarks measure against them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/huffman_tree.h"
#include "codec/source_reader.h"

namespace tarnwick::test {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t referenceCf(std::span<const std::uint8_t> bytes);
FrequencyTable referenceCount(std::span<const std::uint8_t> bytes);

struct ReferenceTree {
  std::array<TreeNode, HuffmanTree::kNodes> nodes;
  std::int32_t root;
  std::array<CodeWord, HuffmanTree::kLeaves> codes;
  Bytes description;  // rounded up to whole bytes
  std::int32_t descriptionBits;
};
// Selection by scanning the whole pool for every pick.
ReferenceTree referenceBuild(const FrequencyTable& frequency);

struct ReferenceParse {
  std::array<TreeNode, HuffmanTree::kNodes> nodes;
  std::int32_t root;
  std::int32_t nodeCount;  // nodes the tree form announced, 0 for the other forms
  bool parsed;
};
// A stored description read one bit at a time, as the format describes it.
ReferenceParse referenceParse(std::span<const std::uint8_t> bytes);

// The code words of input concatenated bit by bit, cut as the packer's
// final flush cuts the last word.
Bytes referencePack(std::span<const std::uint8_t> input, const HuffmanTree& tree);

struct ReferenceDecode {
  Bytes written;  // what reached the output file
  bool complete;  // false: the data ran out first
  std::uint32_t cf;
};
// The bit walk over packed data with an output buffer of outCapacity
// bytes; a full buffer is written when a further byte arrives.
ReferenceDecode referenceWalk(const HuffmanTree& tree, std::span<const std::uint8_t> packed,
                              std::int32_t fileSize, std::size_t outCapacity);

}  // namespace tarnwick::test
