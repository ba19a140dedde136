// Whole-codec round trips: count, build, pack, then parse the description
// and decode in both modes, for seeded random inputs of every shape and for
// the shared corpus, with several ReadBuffer / WriteBuffer sizes. The packed
// bytes are also compared with the plain concatenation of code words.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>

#include "codec_harness.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::Mode;

struct Buffers {
  std::int32_t read;
  std::int32_t write;
};
constexpr Buffers kBufferSizes[] = {{1, 1}, {4, 4}, {7, 3}, {4096, 4096}};
constexpr Buffers kLargeFileBufferSizes[] = {{7, 3}, {4096, 4096}};

void roundTrip(const Bytes& input, Buffers buffers) {
  SCOPED_TRACE(testing::Message() << input.size() << " bytes, R " << buffers.read << ", W "
                                  << buffers.write);
  test::writeBytes("source", input);
  SourceReader reader(buffers.read);
  reader.open(FileHandle::openReadOnly("source"), "source");
  while (reader.readCountingCF() != 0)
    reader.resetFill();
  HuffmanTree built;
  built.build(reader.frequency());
  ASSERT_EQ(reader.cfValue(), test::referenceCf(input));

  const test::PackRun packed = test::packFile(input, built, buffers.read, buffers.write);
  ASSERT_EQ(packed.result, PackResult::packed);
  EXPECT_EQ(packed.archive, test::referencePack(input, built));
  EXPECT_EQ(static_cast<std::int64_t>(packed.archive.size()),
            BitPacker::packedLength(reader.frequency(), built));

  HuffmanTree parsed;
  ASSERT_TRUE(parsed.parse(built.description().bytes()));
  const auto size = static_cast<std::int32_t>(input.size());
  const test::DecodeRun extracted = test::decodeFile(
      parsed, true,
      {packed.archive, size, reader.cfValue(), Mode::extract, buffers.write, buffers.read});
  EXPECT_EQ(extracted.verdict, DecodeVerdict::ok);
  EXPECT_EQ(extracted.printed, "");
  EXPECT_TRUE(extracted.output == input);
  const test::DecodeRun tested = test::decodeFile(
      parsed, true,
      {packed.archive, size, reader.cfValue(), Mode::test, buffers.write, buffers.read});
  EXPECT_EQ(tested.verdict, DecodeVerdict::ok);
  EXPECT_EQ(tested.printed, "...Ok!");
}

enum class Shape { empty, oneSymbol, twoSymbols, all256, skewed, uniform };

Bytes randomInput(Shape shape, std::mt19937& random) {
  const std::size_t size = shape == Shape::empty ? 0 : 1 + random() % 30000;
  Bytes bytes(size);
  const auto a = static_cast<std::uint8_t>(random());
  const auto b = static_cast<std::uint8_t>(a + 1 + random() % 255);
  std::geometric_distribution<int> geometric(0.3);
  for (std::size_t i = 0; i < size; ++i) {
    switch (shape) {
      case Shape::empty:
      case Shape::oneSymbol:
        bytes[i] = a;
        break;
      case Shape::twoSymbols:
        bytes[i] = random() % 5 == 0 ? b : a;
        break;
      case Shape::all256:
        bytes[i] = static_cast<std::uint8_t>(i < 256 ? i : random());
        break;
      case Shape::skewed:
        bytes[i] = static_cast<std::uint8_t>(a + std::min(geometric(random), 255));
        break;
      case Shape::uniform:
        bytes[i] = static_cast<std::uint8_t>(random());
        break;
    }
  }
  if (shape == Shape::all256) std::shuffle(bytes.begin(), bytes.end(), random);
  return bytes;
}

class RoundTripTest : public testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(RoundTripTest, SeededRandomInputsOfEveryShape) {
  std::mt19937 random(2024);
  for (const Shape shape : {Shape::empty, Shape::oneSymbol, Shape::twoSymbols, Shape::all256,
                            Shape::skewed, Shape::uniform}) {
    for (int round = 0; round < 3; ++round) {
      const Bytes input = randomInput(shape, random);
      for (const Buffers buffers : kBufferSizes)
        roundTrip(input, buffers);
    }
  }
}

TEST_F(RoundTripTest, EveryCorpusFile) {
  const auto files = test::corpusFiles();
  TARNWICK_REQUIRE_CORPUS(files);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Bytes input = test::readBytes(file);
    roundTrip(input, {4096, 4096});
    roundTrip(input, {4, 4});
  }
}

// Files of a megabyte and more are packed two bytes per look-up; the
// stream must be the one byte by byte gives, whatever the pairs' lengths.
TEST_F(RoundTripTest, LargeInputsOfEveryShape) {
  std::mt19937 random(1 << 20);
  for (const Shape shape : {Shape::twoSymbols, Shape::all256, Shape::skewed, Shape::uniform}) {
    Bytes input;
    while (input.size() < (std::size_t{1} << 20) + 4099) {
      const Bytes piece = randomInput(shape, random);
      input.insert(input.end(), piece.begin(), piece.end());
    }
    for (const Buffers buffers : kLargeFileBufferSizes)
      roundTrip(input, buffers);
  }
}

// Packs input with a tree of long code words and decodes it back.
void packLongCodes(const Bytes& input, const HuffmanTree& built, const HuffmanTree& parsed,
                   std::span<const Buffers> bufferSizes) {
  SCOPED_TRACE(testing::Message() << input.size() << " bytes");
  const auto size = static_cast<std::int32_t>(input.size());
  const Bytes expected = test::referencePack(input, built);
  for (const Buffers buffers : bufferSizes) {
    const test::PackRun packed = test::packFile(input, built, buffers.read, buffers.write);
    ASSERT_EQ(packed.result, PackResult::packed);
    EXPECT_EQ(packed.archive, expected);
    EXPECT_EQ(static_cast<std::int64_t>(packed.archive.size()),
              BitPacker::packedLength(test::referenceCount(input), built));
    const test::DecodeRun run = test::decodeFile(
        parsed, true,
        {packed.archive, size, test::referenceCf(input), Mode::test, buffers.write, buffers.read});
    EXPECT_EQ(run.verdict, DecodeVerdict::ok);
    const test::DecodeRun extracted =
        test::decodeFile(parsed, true,
                         {packed.archive, size, test::referenceCf(input), Mode::extract,
                          buffers.write, buffers.read});
    EXPECT_TRUE(extracted.output == input);
  }
}

// Fibonacci-like frequencies over 44 byte values (the largest total that
// fits 31 bits) give code words of up to 43 bits. The tree comes from that
// table; the packed input only has to use the long code words, at every
// bit offset, in a small file and in one packed by pairs.
TEST_F(RoundTripTest, CodeWordsLongerThan32Bits) {
  FrequencyTable fibonacci{};
  std::int64_t previous = 1;
  std::int64_t current = 1;
  for (int v = 0; v < 44; ++v) {
    fibonacci[static_cast<std::size_t>(v)] = static_cast<std::int32_t>(current);
    const std::int64_t next = previous + current;
    previous = current;
    current = next;
  }
  HuffmanTree built;
  built.build(fibonacci);
  std::int32_t longest = 0;
  for (int v = 0; v < 44; ++v)
    longest = std::max(longest, built.code(static_cast<std::uint8_t>(v)).length);
  ASSERT_EQ(longest, 43);

  HuffmanTree parsed;
  ASSERT_TRUE(parsed.parse(built.description().bytes()));
  std::mt19937 random(44);
  const auto longCodesInput = [&](std::size_t size) {
    Bytes input(size);
    for (auto& b : input)
      b = static_cast<std::uint8_t>(random() % 2 == 0 ? random() % 4 : random() % 44);
    return input;
  };
  packLongCodes(longCodesInput(5000), built, parsed, kBufferSizes);
  packLongCodes(longCodesInput((std::size_t{1} << 20) + 5), built, parsed, kLargeFileBufferSizes);
}

}  // namespace
}  // namespace tarnwick
