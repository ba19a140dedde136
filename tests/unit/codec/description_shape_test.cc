#include "codec/description_shape.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "codec/huffman_tree.h"
#include "support/files.h"

namespace tarnwick {
namespace {

using test::Bytes;

FrequencyTable counts(std::initializer_list<std::pair<int, int>> values) {
  FrequencyTable frequency{};
  for (const auto& [value, count] : values)
    frequency[static_cast<std::size_t>(value)] = count;
  return frequency;
}

// Every form the builder writes, followed by bytes that must not be read
// as part of it: the length is the builder's, the code lengths its codes'.
TEST(DescriptionShapeTest, MeasuresEveryDescriptionTheBuilderWrites) {
  FrequencyTable all{};
  for (std::size_t v = 0; v < all.size(); ++v)
    all[v] = static_cast<std::int32_t>(v % 13 + 1);
  FrequencyTable skewed{};
  for (std::size_t v = 0; v < 40; ++v)
    skewed[v] = 1 << (v % 20);
  const FrequencyTable tables[] = {counts({}),
                                   counts({{0x41, 9}}),
                                   counts({{1, 1}, {2, 1}}),
                                   counts({{0x61, 1}, {0x62, 1}, {0x63, 2}}),
                                   all,
                                   skewed};
  for (const FrequencyTable& frequency : tables) {
    HuffmanTree tree;
    tree.build(frequency);
    std::int32_t shortest = 0;
    std::int32_t longest = 0;
    for (std::size_t v = 0; v < frequency.size(); ++v) {
      const std::int32_t length = tree.code(static_cast<std::uint8_t>(v)).length;
      if (frequency[v] == 0) continue;
      shortest = shortest == 0 ? length : std::min(shortest, length);
      longest = std::max(longest, length);
    }
    Bytes stored(tree.description().bytes().begin(), tree.description().bytes().end());
    const auto length = static_cast<std::int32_t>(stored.size());
    for (const std::uint8_t after : {0x00, 0xFF, 0x3C}) {
      Bytes followed = stored;
      followed.insert(followed.end(), 5, after);
      const DescriptionShape shape = measureDescription(followed);
      EXPECT_EQ(shape.length, length);
      EXPECT_EQ(shape.shortestCode, shortest);
      EXPECT_EQ(shape.longestCode, longest);
    }
    // Cut anywhere, the description cannot be complete.
    for (std::size_t cut = 0; cut < stored.size(); ++cut)
      EXPECT_EQ(measureDescription(std::span(stored).first(cut)).length, -1) << cut;
  }
}

TEST(DescriptionShapeTest, RefusesWhatTheBuilderNeverWrites) {
  const Bytes cases[] = {
      {0x04, 0x00},  // empty form with a value bit set
      {0x00, 0x04},  // empty form, a bit set after its tenth
      {0x06, 0x05},  // single symbol, a bit set after its tenth
      {0x01, 0x00, 0x00},
      // 1 1 0 v v v v v v v v 0 0: the root's zero child has one child.
      {0x03, 0x00},
      // Three children at the root: 1 0 v8 1 0 v8 1 0 v8 0.
      {0x01, 0x04, 0x10, 0x00, 0x00},
  };
  for (const Bytes& bytes : cases)
    EXPECT_EQ(measureDescription(bytes).length, -1);
  // The 33 bits of 0x61, 0x62 and 0x63 with the bit after them set.
  HuffmanTree tree;
  tree.build(counts({{0x61, 1}, {0x62, 1}, {0x63, 2}}));
  ASSERT_EQ(tree.description().totalBits(), 33);
  Bytes stored(tree.description().bytes().begin(), tree.description().bytes().end());
  stored[4] |= 2;
  EXPECT_EQ(measureDescription(stored).length, -1);
}

}  // namespace
}  // namespace tarnwick
