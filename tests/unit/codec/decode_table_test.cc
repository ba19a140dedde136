// The decode table of up to two symbols per look-up against the bit walk
// itself, entry by entry: for every index of every table size, on
// built trees, trees parsed from damaged and random descriptions and
// hand-made malformed ones, each entry must hold exactly the symbols the
// walk completes within the index's bits (the second only where it ends
// within them), the bits they take, and for a stop the node the walk
// stands on.
#include "codec/decode_table.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "reference_codec.h"
#include "support/bit_writer.h"

namespace tarnwick {
namespace {

using test::BitWriter;
using test::Bytes;

// What the walk does with the low `bits` bits of index, bit 0 first: a
// missing child leaves it in place, and a node without a one child is a
// leaf, after which it starts again at the root.
struct Walked {
  std::vector<std::uint32_t> symbols;
  std::vector<std::uint32_t> ends;  // bits from the start to the end of each symbol
  std::int32_t node;                // where the walk stands after all bits
};

Walked walkBits(const HuffmanTree& tree, std::uint32_t index, std::uint32_t bits) {
  Walked walked{{}, {}, tree.root()};
  for (std::uint32_t i = 0; i < bits; ++i) {
    const TreeNode& at = tree.node(walked.node);
    const std::int32_t child = (index >> i & 1) != 0 ? at.oneChild : at.zeroChild;
    if (child != -1) walked.node = child;
    if (tree.node(walked.node).oneChild == -1) {
      walked.symbols.push_back(static_cast<std::uint8_t>(tree.node(walked.node).symbol));
      walked.ends.push_back(i + 1);
      walked.node = tree.root();
    }
  }
  return walked;
}

// A tree of all 256 byte values, whose table leaves something different
// in every entry.
const HuffmanTree& flatTree() {
  static const HuffmanTree flat = [] {
    FrequencyTable counts;
    counts.fill(1);
    HuffmanTree tree;
    tree.build(counts);
    return tree;
  }();
  return flat;
}

// The table is built for another tree first, as the decoder's table is
// reused from entry to entry: no entry may keep anything of it.
void expectEntriesAsWalk(const HuffmanTree& tree, std::uint32_t bits) {
  DecodeTable table;
  table.build(flatTree(), bits, DecodeTable::Kind::twoSymbols);
  table.build(tree, bits, DecodeTable::Kind::twoSymbols);
  ASSERT_EQ(table.bits(), bits);
  EXPECT_FALSE(table.hasSecondLevel());
  constexpr std::size_t kMostSymbols = 2;
  for (std::uint32_t index = 0; index < (1u << bits); ++index) {
    SCOPED_TRACE(testing::Message() << bits << "-bit index " << index);
    const Walked walked = walkBits(tree, index, bits);
    const DecodeEntry& entry = table.lookup(index);
    if (walked.symbols.empty()) {
      EXPECT_EQ(entry.count, 0);
      EXPECT_EQ(entry.stop, 1);
      EXPECT_EQ(entry.bits, 0);
      EXPECT_EQ(entry.firstBits, bits);
      EXPECT_EQ(entry.node(), walked.node);
      continue;
    }
    const std::size_t count = std::min(kMostSymbols, walked.symbols.size());
    std::uint32_t symbols = 0;
    for (std::size_t k = 0; k < count; ++k)
      symbols |= walked.symbols[k] << (8 * k);
    EXPECT_EQ(entry.count, count);
    EXPECT_EQ(entry.stop, 0);
    EXPECT_EQ(entry.firstBits, walked.ends[0]);
    EXPECT_EQ(entry.bits, walked.ends[count - 1]);
    EXPECT_EQ(entry.symbols & ((1u << (8 * count)) - 1), symbols);
  }
}

void expectEverySizeAsWalk(const HuffmanTree& tree) {
  for (std::uint32_t bits = 1; bits <= DecodeTable::kMaxBits; ++bits)
    expectEntriesAsWalk(tree, bits);
}

TEST(DecodeTable, BuiltTreesOfSkewedAndFlatCounts) {
  std::mt19937 random(5);
  for (int round = 0; round < 24; ++round) {
    FrequencyTable counts{};
    const int values = 2 + static_cast<int>(random() % 255);
    for (int i = 0; i < values; ++i)
      counts[random() % 256] =
          1 + static_cast<std::int32_t>(round % 2 == 0 ? random() % (1u << (random() % 16)) : 100);
    HuffmanTree built;
    built.build(counts);
    HuffmanTree tree;
    ASSERT_TRUE(tree.parse(built.description().bytes()));
    SCOPED_TRACE(round);
    expectEverySizeAsWalk(tree);
  }
}

// Flipped bits in built descriptions and random bytes: nodes with one
// child, chains, leaves with children below them.
TEST(DecodeTable, TreesOfDamagedAndRandomDescriptions) {
  std::mt19937 random(6);
  int trees = 0;
  for (int round = 0; trees < 40 && round < 400; ++round) {
    Bytes description;
    if (round % 2 == 0) {
      FrequencyTable counts{};
      for (int i = 0; i < 2 + static_cast<int>(random() % 40); ++i)
        counts[random() % 256] = 1 + static_cast<std::int32_t>(random() % 3000);
      HuffmanTree built;
      built.build(counts);
      description.assign(built.description().bytes().begin(), built.description().bytes().end());
      for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
        description[random() % description.size()] ^=
            static_cast<std::uint8_t>(1u << (random() % 8));
    } else {
      description.resize(1 + random() % 200);
      for (auto& b : description)
        b = static_cast<std::uint8_t>(random());
      description[0] |= 1;
    }
    HuffmanTree tree;
    if (!tree.parse(description) || tree.root() == -1) continue;
    ++trees;
    SCOPED_TRACE(round);
    expectEverySizeAsWalk(tree);
  }
}

// A root whose only child is a leaf, a chain longer than any table, a tree
// the walk can get stuck in, and a single symbol (every bit is a code word).
TEST(DecodeTable, HandMadeMalformedTrees) {
  const Bytes descriptions[] = {
      BitWriter().bits("1 0").value(0x41).bits("0").bytes(),
      BitWriter().bits("1111111111111111 0").value(0x42).bits("1 0").value(0x43).bytes(),
      BitWriter().bits("1 1 1 0").value(0x44).bits("0 0 1 0").value(0x45).bits("0").bytes(),
      BitWriter().bits("0 1").value(0x46).bytes(),
  };
  for (const Bytes& description : descriptions) {
    HuffmanTree tree;
    ASSERT_TRUE(tree.parse(description));
    ASSERT_NE(tree.root(), -1);
    expectEverySizeAsWalk(tree);
  }
}

}  // namespace
}  // namespace tarnwick
