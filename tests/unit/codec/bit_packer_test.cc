#include "codec/bit_packer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <utility>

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

bool descriptorOpen(int descriptor) {
  return fcntl(descriptor, F_GETFD) != -1;
}

// A source set up for its second pass: opened, measured and counted (with
// the CF value unless skipped) as the add command does it.
struct CountedSource {
  SourceReader reader;
  int descriptor;
  CountedSource(const Bytes& bytes, std::int32_t readBuffer, bool foldCf) : reader(readBuffer) {
    test::writeBytes("source", bytes);
    FileHandle file = FileHandle::openReadOnly("source");
    descriptor = file.descriptor();
    reader.open(std::move(file), "source");
    test::countWholeFile(reader, foldCf);
  }
  // Packing leaves the source open: closing it is the reader's business.
  PackResult pack(const HuffmanTree& tree) {
    FileHandle archive = FileHandle::create("archive");
    BitPacker packer(archive, 4);
    const PackResult result =
        packer.encode(reader, tree, BitPacker::packedLength(reader.frequency(), tree));
    EXPECT_TRUE(descriptorOpen(descriptor));
    reader.close();
    EXPECT_FALSE(descriptorOpen(descriptor));
    return result;
  }
};

void overwrite(std::size_t at, const Bytes& bytes) {
  std::fstream file("source", std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(at));
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST_F(BitPackerTest, PacksOnlyTheSizeMeasuredAtOpen) {
  const Bytes original = test::toBytes("abracadabra");
  const HuffmanTree tree = treeFor(original);
  CountedSource source(original, 1, true);
  std::ofstream("source", std::ios::app) << "abracadabra, grown";
  EXPECT_EQ(source.pack(tree), PackResult::packed);
  EXPECT_EQ(test::readBytes("archive"), test::referencePack(original, tree));
}

TEST_F(BitPackerTest, ShorterSecondPassIsReported) {
  const Bytes original(5000, 'z');
  CountedSource source(original, 64, true);
  std::filesystem::resize_file("source", 4000);
  EXPECT_EQ(source.pack(treeFor(original)), PackResult::sourceChanged);
}

// Bytes rewritten in place between the passes: the CF value of the second
// pass differs, or without it the counts of the byte values, or the packed
// length the header already gave.
TEST_F(BitPackerTest, BytesChangedBetweenThePassesAreReported) {
  struct Case {
    const char* label;
    bool foldCf;
    Bytes replacement;  // written over the start of the file
  };
  const Case cases[] = {
      {"same counts, other order, CF value", true, test::toBytes("ab")},
      {"other counts, CF value", true, test::toBytes("aa")},
      {"other counts, no CF value", false, test::toBytes("aa")},
  };
  Bytes original(3000, 'a');
  for (std::size_t i = 0; i < original.size(); i += 3)
    original[i] = 'b';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CountedSource source(original, 16, c.foldCf);
    overwrite(0, c.replacement);
    EXPECT_EQ(source.pack(treeFor(original)), PackResult::sourceChanged);
  }
}

// A source taken in by one read is packed from the bytes that read
// brought: nothing is read again, so a later change cannot reach the entry.
TEST_F(BitPackerTest, SourceOfOneReadIsPackedFromTheBufferedBytes) {
  const Bytes original = test::toBytes("abracadabra");
  const HuffmanTree tree = treeFor(original);
  CountedSource source(original, 4, true);
  overwrite(0, test::toBytes("zzzzzzzzzzz"));
  EXPECT_EQ(source.pack(tree), PackResult::packed);
  EXPECT_EQ(test::readBytes("archive"), test::referencePack(original, tree));
}

TEST_F(BitPackerTest, FailedArchiveWriteIsReported) {
  const Bytes input(100, 'w');
  const HuffmanTree tree = treeFor(input);
  test::writeBytes("source", input);
  test::writeBytes("archive", Bytes{});
  FileHandle archive = FileHandle::openReadOnly("archive");
  SourceReader reader(4);
  reader.open(FileHandle::openReadOnly("source"), "source");
  BitPacker packer(archive, 4);
  testing::internal::CaptureStdout();
  EXPECT_EQ(packer.encode(reader, tree, BitPacker::packedLength(test::referenceCount(input), tree)),
            PackResult::writeFailed);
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
