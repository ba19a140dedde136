// The decoder's table path against the plain bit walk, on trees parsed from
// random and damaged descriptions and on random packed data: every byte
// written, every verdict and every text must be the walk's, also where the
// data runs out in the middle of a code word or a table look-up.
#include <gtest/gtest.h>

#include <random>

#include "codec_harness.h"
#include "support/bit_writer.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::DecodeCase;
using test::Mode;

class DecoderFastPathTest : public testing::Test {
 protected:
  test::TempDir dir_;
  std::mt19937 random_{77};

  Bytes randomBytes(std::size_t size) {
    Bytes bytes(size);
    for (auto& b : bytes)
      b = static_cast<std::uint8_t>(random_());
    return bytes;
  }

  // Output buffers smaller than, near and far above what a few table
  // look-ups produce.
  std::int32_t randomWriteBuffer() {
    switch (random_() % 3) {
      case 0:
        return 1 + static_cast<std::int32_t>(random_() % 5);
      case 1:
        return 6 + static_cast<std::int32_t>(random_() % 60);
      default:
        return 4096;
    }
  }

  // Packed data of random bits, with a random file size that is sometimes
  // reachable and sometimes not; both modes, several buffer sizes.
  void compareOnRandomData(const HuffmanTree& tree) {
    const Bytes packed = randomBytes(200 + random_() % 3000);
    const std::int32_t sizes[] = {1, static_cast<std::int32_t>(random_() % 2048),
                                  2048 + static_cast<std::int32_t>(random_() % 20000)};
    for (const std::int32_t fileSize : sizes) {
      const std::int32_t writeBuffer = randomWriteBuffer();
      const std::int32_t readBuffer =
          random_() % 2 == 0 ? 1 + static_cast<std::int32_t>(random_() % 40) : 4096;
      for (const Mode mode : {Mode::extract, Mode::test}) {
        SCOPED_TRACE(testing::Message() << "size " << fileSize << " W " << writeBuffer << " R "
                                        << readBuffer << (mode == Mode::test ? " test" : ""));
        const std::uint32_t cf = test::referenceWalk(tree, packed, fileSize, 4).cf;
        test::expectSameAsWalk(tree,
                               DecodeCase{packed, fileSize, cf, mode, writeBuffer, readBuffer});
      }
    }
  }
};

TEST_F(DecoderFastPathTest, RandomDescriptions) {
  for (int round = 0; round < 150; ++round) {
    Bytes description = randomBytes(1 + random_() % 400);
    description[0] |= 1;
    HuffmanTree tree;
    if (!tree.parse(description)) continue;
    SCOPED_TRACE(round);
    compareOnRandomData(tree);
  }
}

// Valid descriptions with a few bits flipped: nodes with one child only,
// leaves with children announced below them, unbalanced chains.
TEST_F(DecoderFastPathTest, DamagedValidDescriptions) {
  for (int round = 0; round < 150; ++round) {
    FrequencyTable frequency{};
    for (int i = 0; i < 2 + static_cast<int>(random_() % 60); ++i)
      frequency[random_() % 256] =
          1 + static_cast<std::int32_t>(random_() % (round % 2 ? 10 : 5000));
    HuffmanTree built;
    built.build(frequency);
    Bytes description(built.description().bytes().begin(), built.description().bytes().end());
    for (int flips = static_cast<int>(random_() % 4); flips > 0; --flips)
      description[random_() % description.size()] ^=
          static_cast<std::uint8_t>(1u << (random_() % 8));
    HuffmanTree tree;
    if (!tree.parse(description) || tree.root() == -1) continue;
    SCOPED_TRACE(round);
    compareOnRandomData(tree);
  }
}

// Shapes a table must get right by construction: a root whose only child is
// a leaf (every 1 bit stays at the root, which then counts as a leaf), a
// chain longer than the table's look-up, and a tree the walk can get stuck
// in (a missing zero child under a node that has a one child).
TEST_F(DecoderFastPathTest, HandMadeMalformedTrees) {
  const Bytes descriptions[] = {
      test::BitWriter().bits("1 0").value(0x41).bits("0").bytes(),
      test::BitWriter().bits("1111111111111111 0").value(0x42).bits("1 0").value(0x43).bytes(),
      test::BitWriter().bits("1 1 1 0").value(0x44).bits("0 0 1 0").value(0x45).bits("0").bytes(),
      test::BitWriter()
          .bits("1 0")
          .value(0x46)
          .bits("1 0")
          .value(0x47)
          .bits("1 0")
          .value(0x48)
          .bits("0")
          .bytes(),
  };
  for (const Bytes& description : descriptions) {
    HuffmanTree tree;
    ASSERT_TRUE(tree.parse(description));
    for (int round = 0; round < 10; ++round)
      compareOnRandomData(tree);
  }
}

// Real entries too: a built tree, its own packed data, and that data cut
// short at every few bytes.
TEST_F(DecoderFastPathTest, TruncatedRealEntries) {
  Bytes input(6000);
  std::geometric_distribution<int> geometric(0.2);
  for (auto& b : input)
    b = static_cast<std::uint8_t>(std::min(geometric(random_), 255));
  HuffmanTree built;
  built.build(test::referenceCount(input));
  HuffmanTree tree;
  ASSERT_TRUE(tree.parse(built.description().bytes()));
  const Bytes packed = test::referencePack(input, built);
  const std::uint32_t cf = test::referenceCf(input);
  for (std::size_t cut = packed.size() - 40; cut <= packed.size(); ++cut) {
    for (const std::int32_t writeBuffer : {2, 7, 4096}) {
      for (const Mode mode : {Mode::extract, Mode::test}) {
        const DecodeCase c{std::span(packed).first(cut), 6000, cf, mode, writeBuffer, 4096};
        test::expectSameAsWalk(tree, c);
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
