#include "codec/bit_packer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "codec_harness.h"
#include "platform/interruption.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::Bytes;

HuffmanTree treeFor(const Bytes& bytes) {
  HuffmanTree tree;
  tree.build(test::referenceCount(bytes));
  return tree;
}

class BitPackerTest : public testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(BitPackerTest, EmptyFileWritesNothing) {
  const test::PackRun run = test::packFile({}, treeFor({}), 4, 4);
  EXPECT_EQ(run.result, PackResult::packed);
  EXPECT_TRUE(run.archive.empty());
}

// A single byte value packs as 1 bits; the last word is cut after the byte
// holding the last bit, plus a zero byte when the bits end on a byte
// boundary inside the word.
TEST_F(BitPackerTest, FinalFlushLengths) {
  struct Case {
    std::size_t count;
    Bytes packed;
  };
  const Case cases[] = {
      {1, {0x01}},
      {8, {0xFF, 0x00}},
      {16, {0xFF, 0xFF, 0x00}},
      {24, {0xFF, 0xFF, 0xFF, 0x00}},
      {31, {0xFF, 0xFF, 0xFF, 0x7F}},
      {32, {0xFF, 0xFF, 0xFF, 0xFF}},
      {33, {0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {40, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    const Bytes input(c.count, 'q');
    const HuffmanTree tree = treeFor(input);
    const test::PackRun run = test::packFile(input, tree, 4, 4);
    EXPECT_EQ(run.result, PackResult::packed);
    EXPECT_EQ(run.archive, c.packed) << c.count;
    EXPECT_EQ(BitPacker::packedLength(test::referenceCount(input), tree),
              static_cast<std::int64_t>(c.packed.size()));
  }
}

// With codes 0x63 = 0, 0x61 = 10, 0x62 = 11 (bit 0 first), one 0x63 and 64
// 0x62 put a code word across bit 128: with WriteBuffer 4 that is the end
// of the first block, and its second bit is carried into the next block.
TEST_F(BitPackerTest, CodeWordAcrossABlockBoundaryCarriesOver) {
  HuffmanTree tree;
  FrequencyTable frequency{};
  frequency[0x61] = 1;
  frequency[0x62] = 1;
  frequency[0x63] = 2;
  tree.build(frequency);
  Bytes input{0x63};
  input.insert(input.end(), 64, 0x62);
  input.insert(input.end(), {0x61, 0x63, 0x61});
  Bytes expected(16, 0xFF);
  expected[0] = 0xFE;               // the 0 of 0x63, then 1 bits
  expected.push_back(0b0001'0011);  // 1, then 10 0 10, read from bit 0 up
  EXPECT_EQ(test::referencePack(input, tree), expected);
  for (const std::int32_t writeBuffer : {1, 2, 3, 4, 5, 4096}) {
    for (const std::int32_t readBuffer : {1, 4, 4096}) {
      const test::PackRun run = test::packFile(input, tree, readBuffer, writeBuffer);
      EXPECT_EQ(run.result, PackResult::packed);
      EXPECT_EQ(run.archive, expected) << writeBuffer << " " << readBuffer;
    }
  }
}

TEST_F(BitPackerTest, PacksOnlyTheSizeMeasuredAtOpen) {
  const Bytes original = test::toBytes("abracadabra");
  const HuffmanTree tree = treeFor(original);
  test::writeBytes("source", original);
  FileHandle source = FileHandle::openReadOnly("source");
  SourceReader reader(1);
  reader.open(source, "source");
  std::ofstream("source", std::ios::app) << "abracadabra, grown";
  FileHandle archive = FileHandle::create("archive");
  BitPacker packer(archive, 4);
  packer.bind(reader, tree);
  EXPECT_EQ(packer.encode(), PackResult::packed);
  EXPECT_FALSE(source.isOpen());
  archive.close();
  EXPECT_EQ(test::readBytes("archive"), test::referencePack(original, tree));
}

TEST_F(BitPackerTest, ShorterSecondPassIsReported) {
  const Bytes original(5000, 'z');
  const HuffmanTree tree = treeFor(original);
  test::writeBytes("source", original);
  FileHandle source = FileHandle::openReadOnly("source");
  SourceReader reader(64);
  reader.open(source, "source");
  std::filesystem::resize_file("source", 4000);
  FileHandle archive = FileHandle::create("archive");
  BitPacker packer(archive, 4);
  packer.bind(reader, tree);
  EXPECT_EQ(packer.encode(), PackResult::sourceShrank);
  EXPECT_FALSE(source.isOpen());
}

TEST_F(BitPackerTest, FailedArchiveWriteIsReported) {
  const Bytes input(100, 'w');
  const HuffmanTree tree = treeFor(input);
  test::writeBytes("source", input);
  test::writeBytes("archive", Bytes{});
  FileHandle source = FileHandle::openReadOnly("source");
  FileHandle archive = FileHandle::openReadOnly("archive");
  SourceReader reader(4);
  reader.open(source, "source");
  BitPacker packer(archive, 4);
  packer.bind(reader, tree);
  testing::internal::CaptureStdout();
  EXPECT_EQ(packer.encode(), PackResult::writeFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The termination flag stays raised for the rest of the process, so this
// runs in a child.
TEST_F(BitPackerTest, TerminationRequestStopsPacking) {
  const Bytes input(100, 'i');
  const HuffmanTree tree = treeFor(input);
  EXPECT_EXIT(
      {
        watchTerminationSignals();
        std::raise(SIGTERM);
        std::exit(test::packFile(input, tree, 4, 4).result == PackResult::interrupted ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick
