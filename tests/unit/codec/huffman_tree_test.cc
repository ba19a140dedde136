#include "codec/huffman_tree.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "reference_codec.h"
#include "support/bit_writer.h"

namespace tarnwick {
namespace {

using test::BitWriter;
using test::Bytes;

Bytes descriptionOf(const HuffmanTree& tree) {
  return Bytes(tree.description().bytes().begin(), tree.description().bytes().end());
}

FrequencyTable frequencies(std::initializer_list<std::pair<int, int>> counts) {
  FrequencyTable table{};
  for (const auto& [value, count] : counts)
    table[value] = count;
  return table;
}

TEST(HuffmanTreeBuild, EmptyFileHasNoTreeAndTheEmptyForm) {
  HuffmanTree tree;
  tree.build(FrequencyTable{});
  EXPECT_EQ(tree.root(), -1);
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(tree.code(static_cast<std::uint8_t>(v)).length, 0);
  EXPECT_EQ(tree.description().totalBits(), 10);
  EXPECT_EQ(descriptionOf(tree), (Bytes{0x00, 0x00}));
}

TEST(HuffmanTreeBuild, SingleSymbolGetsCodeOneAndRoot256) {
  for (const int value : {0x41, 0xFF, 0x00}) {
    HuffmanTree tree;
    tree.build(frequencies({{value, 1234}}));
    EXPECT_EQ(tree.root(), 256) << value;
    EXPECT_EQ(tree.node(256).zeroChild, value);
    EXPECT_EQ(tree.node(256).oneChild, value);
    EXPECT_EQ(tree.code(static_cast<std::uint8_t>(value)).bits, 1u);
    EXPECT_EQ(tree.code(static_cast<std::uint8_t>(value)).length, 1);
    EXPECT_EQ(descriptionOf(tree), BitWriter().bits("0 1").value(value).bytes());
  }
  HuffmanTree tree;
  tree.build(frequencies({{0x41, 1}}));
  EXPECT_EQ(descriptionOf(tree), (Bytes{0x06, 0x01}));
}

// 0x61 and 0x62 merge first; 0x63 (a leaf) then wins the tie against the
// merged node of equal weight and becomes the zero child of the root.
TEST(HuffmanTreeBuild, TieBreakingExample) {
  HuffmanTree tree;
  tree.build(frequencies({{0x61, 1}, {0x62, 1}, {0x63, 2}}));
  EXPECT_EQ(tree.root(), 257);
  EXPECT_EQ(tree.node(256).zeroChild, 0x61);
  EXPECT_EQ(tree.node(256).oneChild, 0x62);
  EXPECT_EQ(tree.node(257).zeroChild, 0x63);
  EXPECT_EQ(tree.node(257).oneChild, 256);
  EXPECT_EQ(tree.code(0x63).bits, 0b0u);
  EXPECT_EQ(tree.code(0x63).length, 1);
  EXPECT_EQ(tree.code(0x61).bits, 0b01u);
  EXPECT_EQ(tree.code(0x61).length, 2);
  EXPECT_EQ(tree.code(0x62).bits, 0b11u);
  EXPECT_EQ(tree.code(0x62).length, 2);

  const BitWriter expected = std::move(
      BitWriter().bits("1 0").value(0x63).bits("1 1 0").value(0x61).bits("1 0").value(0x62).bits(
          "0 0"));
  EXPECT_EQ(tree.description().totalBits(), 33);
  EXPECT_EQ(expected.bitCount(), 33u);
  EXPECT_EQ(descriptionOf(tree), expected.bytes());
}

TEST(HuffmanTreeBuild, EqualFrequenciesGiveEightBitCodesAnd3069BitDescription) {
  FrequencyTable table;
  table.fill(5);
  HuffmanTree tree;
  tree.build(table);
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(tree.code(static_cast<std::uint8_t>(v)).length, 8);
  EXPECT_EQ(tree.description().totalBits(), 3069);
  EXPECT_EQ(tree.description().byteLength(), 384);
}

// The queue-driven build must pick exactly what scanning the pool picks,
// most of all among equal weights, down to every node of the pool.
TEST(HuffmanTreeBuild, MatchesScanningSelectionOnRandomFrequencies) {
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    FrequencyTable table{};
    const int used = 1 + static_cast<int>(random() % 256);
    const int maxWeight = round % 3 == 0 ? 3 : round % 3 == 1 ? 40 : 100000;
    for (int i = 0; i < used; ++i)
      table[random() % 256] = 1 + static_cast<int>(random() % maxWeight);
    HuffmanTree tree;
    tree.build(table);
    const test::ReferenceTree expected = test::referenceBuild(table);
    ASSERT_EQ(tree.root(), expected.root) << round;
    for (int n = 0; n < HuffmanTree::kNodes; ++n) {
      const TreeNode& got = tree.node(n);
      const TreeNode& want = expected.nodes[n];
      ASSERT_EQ(got.weight, want.weight) << round << " node " << n;
      ASSERT_EQ(got.symbol, want.symbol) << round << " node " << n;
      ASSERT_EQ(got.zeroChild, want.zeroChild) << round << " node " << n;
      ASSERT_EQ(got.oneChild, want.oneChild) << round << " node " << n;
      ASSERT_EQ(got.parent, want.parent) << round << " node " << n;
      ASSERT_EQ(got.done, want.done) << round << " node " << n;
    }
    for (int v = 0; v < 256; ++v) {
      EXPECT_EQ(tree.code(static_cast<std::uint8_t>(v)).bits, expected.codes[v].bits);
      EXPECT_EQ(tree.code(static_cast<std::uint8_t>(v)).length, expected.codes[v].length);
    }
    EXPECT_EQ(tree.description().totalBits(), expected.descriptionBits);
    EXPECT_EQ(descriptionOf(tree), expected.description) << round;
  }
}

TEST(HuffmanTreeBuild, RebuildForgetsThePreviousFile) {
  HuffmanTree tree;
  tree.build(frequencies({{1, 1}, {2, 1}, {3, 1}}));
  tree.build(frequencies({{9, 4}}));
  EXPECT_EQ(tree.root(), 256);
  EXPECT_EQ(tree.code(1).length, 0);
  EXPECT_EQ(descriptionOf(tree), BitWriter().bits("0 1").value(9).bytes());
}

TEST(HuffmanTreeParse, WorkedExampleShape) {
  const Bytes bytes = BitWriter()
                          .bits("1 0")
                          .value(0x63)
                          .bits("1 1 0")
                          .value(0x61)
                          .bits("1 0")
                          .value(0x62)
                          .bits("0 0")
                          .bytes();
  HuffmanTree tree;
  ASSERT_TRUE(tree.parse(bytes));
  EXPECT_EQ(tree.root(), 0);
  EXPECT_EQ(tree.node(0).zeroChild, 1);
  EXPECT_EQ(tree.node(0).oneChild, 2);
  EXPECT_EQ(tree.node(1).symbol, 0x63);
  EXPECT_EQ(tree.node(1).oneChild, -1);
  EXPECT_EQ(tree.node(2).zeroChild, 3);
  EXPECT_EQ(tree.node(2).oneChild, 4);
  EXPECT_EQ(tree.node(3).symbol, 0x61);
  EXPECT_EQ(tree.node(4).symbol, 0x62);
  EXPECT_EQ(tree.node(4).parent, 2);
}

TEST(HuffmanTreeParse, EmptyAndSingleSymbolForms) {
  struct Case {
    Bytes bytes;
    std::int32_t root;
    std::int32_t symbol;  // of node 256's children, for the single form
  };
  const Case cases[] = {
      {{0x00, 0x00}, -1, 0},     {{}, -1, 0},          // no bytes: bits read as 0, the empty form
      {{0x06, 0x01}, 256, 0x41}, {{0x06}, 256, 0x01},  // value bits 8 and 9 missing: read as 0
      {{0xFE, 0x03}, 256, 0xFF},
  };
  for (const Case& c : cases) {
    HuffmanTree tree;
    EXPECT_TRUE(tree.parse(c.bytes));
    EXPECT_EQ(tree.root(), c.root);
    if (c.root == 256) {
      EXPECT_EQ(tree.node(256).zeroChild, c.symbol);
      EXPECT_EQ(tree.node(256).oneChild, c.symbol);
      EXPECT_EQ(tree.node(c.symbol).symbol, c.symbol);
      EXPECT_EQ(tree.node(c.symbol).parent, 256);
    }
  }
}

// Walking the parsed tree along each built code word arrives at a leaf
// holding that byte value: the description carries the whole code.
TEST(HuffmanTreeParse, ParsedTreeDecodesEveryBuiltCodeWord) {
  std::mt19937 random(5);
  for (int round = 0; round < 100; ++round) {
    FrequencyTable table{};
    for (int i = 0; i < 2 + round % 250; ++i)
      table[random() % 256] = 1 + static_cast<int>(random() % 1000);
    HuffmanTree built;
    built.build(table);
    HuffmanTree parsed;
    ASSERT_TRUE(parsed.parse(built.description().bytes()));
    for (int v = 0; v < 256; ++v) {
      const CodeWord code = built.code(static_cast<std::uint8_t>(v));
      if (code.length == 0) continue;
      std::int32_t node = parsed.root();
      for (int j = 0; j < code.length; ++j)
        node =
            ((code.bits >> j) & 1) != 0 ? parsed.node(node).oneChild : parsed.node(node).zeroChild;
      EXPECT_EQ(parsed.node(node).oneChild, -1);
      EXPECT_EQ(parsed.node(node).symbol, v);
    }
  }
}

// A 0 at the root ignores the rest of its byte; the next byte goes on
// adding children to the root (the second 1 replaces its one child).
TEST(HuffmanTreeParse, BytesAfterTheRootClosesStillShapeTheTree) {
  Bytes bytes = BitWriter().bits("1 0").value(0x11).bits("0 1 1 1 1").bytes();  // 2 bytes
  bytes.push_back(0b0000'0001);  // 1: a new node under the root
  HuffmanTree tree;
  ASSERT_TRUE(tree.parse(bytes));
  EXPECT_EQ(tree.node(0).zeroChild, 1);
  EXPECT_EQ(tree.node(1).symbol, 0x11);
  EXPECT_EQ(tree.node(0).oneChild, 2);
  EXPECT_EQ(tree.node(2).parent, 0);
  EXPECT_EQ(tree.node(3).parent, -1);  // the ignored 1 bits created nothing
}

TEST(HuffmanTreeParse, NodeIndexAbove511LeavesNoTree) {
  Bytes ones511(63, 0xFF);
  ones511.push_back(0x7F);  // 511 one bits: a chain of nodes 1 ... 511
  HuffmanTree tree;
  EXPECT_TRUE(tree.parse(ones511));
  EXPECT_EQ(tree.root(), 0);
  EXPECT_EQ(tree.node(511).parent, 510);
  const Bytes ones512(64, 0xFF);
  EXPECT_FALSE(tree.parse(ones512));
  EXPECT_EQ(tree.root(), -1);
}

// The parse of `tree` against a fresh bit-by-bit parse of the same bytes:
// the result, the root, the node count and every node of the pool.
void expectSameAsBitByBit(HuffmanTree& tree, const Bytes& bytes) {
  SCOPED_TRACE(testing::Message() << bytes.size() << " bytes");
  const test::ReferenceParse expected = test::referenceParse(bytes);
  ASSERT_EQ(tree.parse(bytes), expected.parsed);
  ASSERT_EQ(tree.root(), expected.root);
  ASSERT_EQ(tree.nodeCount(), expected.nodeCount);
  for (std::int32_t i = 0; i < HuffmanTree::kNodes; ++i) {
    const TreeNode& node = tree.node(i);
    const TreeNode& want = expected.nodes[static_cast<std::size_t>(i)];
    ASSERT_EQ(node.zeroChild, want.zeroChild) << "node " << i;
    ASSERT_EQ(node.oneChild, want.oneChild) << "node " << i;
    ASSERT_EQ(node.parent, want.parent) << "node " << i;
    ASSERT_EQ(node.symbol, want.symbol) << "node " << i;
    ASSERT_EQ(node.weight, want.weight) << "node " << i;
    ASSERT_EQ(node.done, want.done) << "node " << i;
  }
}

// Runs of 1s and of 0s of any length up to 80, each run of 1s followed by
// a 0 and a value, as the parse takes them a run at a time: chains longer
// than any the builder makes, climbs past the root, runs across 64-bit
// words and bytes that end inside a run or a value.
Bytes runsOfBits(std::mt19937& random) {
  BitWriter out;
  out.bit(true);
  const std::size_t runs = random() % 120;
  for (std::size_t r = 0; r < runs; ++r) {
    const std::size_t length = random() % 4 == 0 ? random() % 81 : random() % 4;
    const bool ones = random() % 2 == 0;
    for (std::size_t i = 0; i < length; ++i)
      out.bit(ones);
    if (ones) out.bit(false).value(random() % 256);
  }
  Bytes bytes = out.bytes();
  if (random() % 3 == 0 && !bytes.empty()) bytes.resize(random() % bytes.size());
  return bytes;
}

// One tree parsing description after description, as the decoder's does:
// random bytes (also longer than any built description), built
// descriptions of every size, and those cut short or with a flipped bit,
// and runs of bits, in an order where a large tree is followed by small
// ones. Every node of the pool, the root and the result must be those of
// a fresh bit-by-bit parse.
TEST(HuffmanTreeParse, ReusedTreeMatchesTheBitByBitParse) {
  std::mt19937 random(21);
  HuffmanTree tree;
  for (int round = 0; round < 2000; ++round) {
    Bytes bytes;
    if (round % 4 == 0) {
      bytes.resize(random() % (round % 8 == 0 ? 400 : 1100));
      for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    } else if (round % 4 == 3) {
      bytes = runsOfBits(random);
    } else {
      FrequencyTable counts{};
      const std::size_t values = 1 + random() % 256;
      for (std::size_t v = 0; v < values; ++v)
        counts[random() % 256] = static_cast<std::int32_t>(1 + random() % 1000);
      HuffmanTree built;
      built.build(counts);
      const auto stored = built.description().bytes();
      bytes.assign(stored.begin(), stored.end());
      if (round % 4 == 2 && !bytes.empty()) {
        if (random() % 2 == 0) {
          bytes.resize(random() % bytes.size());
        } else {
          bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "round " << round);
    expectSameAsBitByBit(tree, bytes);
  }
}

// Descriptions at the edges of a run-wise parse, each after a large tree.
TEST(HuffmanTreeParse, EdgesOfRunsMatchTheBitByBitParse) {
  const auto repeated = [](std::string_view pattern, std::size_t times) {
    BitWriter out;
    for (std::size_t i = 0; i < times; ++i)
      out.bits(pattern);
    return out;
  };
  const auto leaves = [](std::size_t count) {  // a chain of count - 1 nodes with leaves beside
    BitWriter out;
    out.bits("1");
    for (std::size_t i = 0; i < count; ++i)
      out.bits("1 0").value(i).bits(i + 1 < count ? "1" : "0");
    return out.bytes();
  };
  const Bytes ones64(8, 0xFF);
  Bytes afterRoot = BitWriter().bits("1 1 0").value(0x41).bits("0 0 0 0 0 0").bytes();
  afterRoot.insert(afterRoot.end(), ones64.begin(), ones64.end());  // ones after the root's byte
  const Bytes cases[] = {
      repeated("1", 63).bits("0").value(0x5A).bits("0").bytes(),  // a chain across a word
      repeated("1", 64).bits("0").value(0x5A).bytes(),
      repeated("1", 65).bits("0").value(0x5A).bits("0 1 0").value(7).bytes(),
      repeated("1", 100).bits("0").value(0x11).bits(std::string(70, '0')).bytes(),
      repeated("1", 70).bits("0").value(1).bits("1 0").value(2).bytes(),  // the value cut off
      repeated("1", 30).bits("0").value(3).bits(std::string(29, '0')).bits("1 0").value(4).bytes(),
      repeated("1", 9).bits("0 1 0 1 1").bytes(),     // ends inside a value
      repeated("1 0 1 0 0 0 0 0 0 0 0", 60).bytes(),  // chains of one only
      repeated("1", 511).bits("0").value(9).bytes(),  // exactly the pool
      repeated("1", 512).bits("0").value(9).bytes(),  // one node more
      repeated("1", 500).bits("0").value(9).bits("1 1 1 1 1 1 1 1 1 1 1 1 0").bytes(),
      leaves(200),  // 399 nodes of chains of one
      leaves(256),  // 511 nodes
      leaves(257),  // one node too many, at the last chain
      afterRoot,
      Bytes(8, 0x01),  // every byte: one new child of the root, then the root's 0s
      Bytes(9, 0xFF),
      ones64,
  };
  FrequencyTable all;
  all.fill(5);
  HuffmanTree large;
  large.build(all);
  const auto largeDescription = large.description().bytes();
  HuffmanTree tree;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    expectSameAsBitByBit(tree, Bytes(largeDescription.begin(), largeDescription.end()));
    expectSameAsBitByBit(tree, cases[i]);
    // The same bits after a long stretch of bytes that only end at the
    // root, beyond any copy the parse may make.
    Bytes late = BitWriter().bits("1 1 0").value(0x41).bits("0 0").bytes();
    late.resize(420, 0x00);
    late.insert(late.end(), cases[i].begin(), cases[i].end());
    expectSameAsBitByBit(tree, late);
  }
}

TEST(HuffmanTreeParse, DamagedDescriptionsNeverLeaveThePool) {
  std::mt19937 random(9);
  for (int round = 0; round < 2000; ++round) {
    Bytes bytes(random() % 500);
    for (auto& b : bytes)
      b = static_cast<std::uint8_t>(random());
    if (!bytes.empty()) bytes[0] |= 1;  // mostly the tree form
    HuffmanTree tree;
    const bool parsed = tree.parse(bytes);
    if (!parsed) {
      EXPECT_EQ(tree.root(), -1);
      continue;
    }
    for (const TreeNode& node : tree.nodes()) {
      EXPECT_GE(node.zeroChild, -1);
      EXPECT_LT(node.zeroChild, HuffmanTree::kNodes);
      EXPECT_GE(node.oneChild, -1);
      EXPECT_LT(node.oneChild, HuffmanTree::kNodes);
      EXPECT_GE(node.symbol, 0);
      EXPECT_LT(node.symbol, 256);
    }
  }
}

}  // namespace
}  // namespace tarnwick
