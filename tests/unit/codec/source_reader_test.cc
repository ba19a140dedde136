#include "codec/source_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <utility>

#include "codec/cf_value.h"
#include "reference_codec.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::Bytes;

Bytes randomBytes(std::mt19937& random, std::size_t size, int distinct = 256) {
  std::uniform_int_distribution<int> value(0, distinct - 1);
  Bytes bytes(size);
  for (auto& b : bytes)
    b = static_cast<std::uint8_t>(value(random));
  return bytes;
}

std::uint32_t cfOf(const Bytes& bytes) {
  CfAccumulator cf;
  cf.fold(bytes);
  return cf.value();
}

TEST(CfValue, WorkedExamples) {
  EXPECT_EQ(cfOf({}), 0x13C62DE1u);
  EXPECT_EQ(cfOf(test::toBytes("a")), 0x13C62D80u);
  EXPECT_EQ(cfOf(test::toBytes("abc")), 0x13C62CC8u);
  // The 26th byte is folded in with shift 0 again: bytes 1 and 26 cancel.
  const Bytes ones(26, 0x01);
  EXPECT_EQ(cfOf(ones), test::referenceCf(ones));
  EXPECT_EQ(cfOf(ones), 0x13C62DE1u ^ 0x01FFFFFEu);
}

// Folding in pieces of any size, by whole blocks or byte by byte, gives the
// byte-by-byte value whatever shift each piece starts at.
TEST(CfValue, PiecewiseFoldingMatchesByteByByte) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const Bytes bytes = randomBytes(random, random() % 3000);
    CfAccumulator cf;
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t piece = std::min<std::size_t>(bytes.size() - at, random() % 700);
      cf.fold(std::span(bytes).subspan(at, piece));
      at += piece;
    }
    EXPECT_EQ(cf.value(), test::referenceCf(bytes)) << "round " << round;
  }
}

class SourceReaderTest : public testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(SourceReaderTest, ShortFileIsOneReadThenEnd) {
  test::writeBytes("f", test::toBytes("abc"));
  SourceReader reader(4);
  reader.open(FileHandle::openReadOnly("f"), "f");
  EXPECT_EQ(reader.fileSize(), 3);
  EXPECT_EQ(reader.readCountingCF(), 3);
  EXPECT_EQ(Bytes(reader.chunk().begin(), reader.chunk().end()), test::toBytes("abc"));
  reader.resetFill();
  EXPECT_EQ(reader.readCountingCF(), 0);
  EXPECT_EQ(reader.cfValue(), 0x13C62CC8u);
  EXPECT_EQ(reader.frequency()['b'], 1);
  EXPECT_FALSE(reader.readFailed());
}

TEST_F(SourceReaderTest, FileOfExactlyCapacityIsOneFullChunk) {
  test::writeBytes("f", Bytes(16, 'x'));
  SourceReader reader(4);
  reader.open(FileHandle::openReadOnly("f"), "f");
  EXPECT_EQ(reader.readChunk(), 16);
  reader.resetFill();
  EXPECT_EQ(reader.readChunk(), 0);
}

TEST_F(SourceReaderTest, ReadFillsAfterWhatIsAlreadyBuffered) {
  test::writeBytes("f", test::toBytes("abcdefgh"));
  SourceReader reader(1);
  reader.open(FileHandle::openReadOnly("f"), "f");
  EXPECT_EQ(reader.readChunk(), 4);
  EXPECT_EQ(reader.readChunk(), 0);  // no room left: looks like the end
  reader.rewind();
  reader.resetFill();
  EXPECT_EQ(reader.readChunk(), 4);
  EXPECT_EQ(Bytes(reader.chunk().begin(), reader.chunk().end()), test::toBytes("abcd"));
}

TEST_F(SourceReaderTest, OpenStartsCountsAndCfAgain) {
  test::writeBytes("first", test::toBytes("zzzz"));
  test::writeBytes("second", test::toBytes("a"));
  SourceReader reader(64);
  reader.open(FileHandle::openReadOnly("first"), "first");
  while (reader.readCountingCF() != 0)
    reader.resetFill();
  reader.open(FileHandle::openReadOnly("second"), "second");
  EXPECT_EQ(reader.name(), "second");
  EXPECT_EQ(reader.frequency()['z'], 0);
  EXPECT_EQ(reader.cfValue(), 0x13C62DE1u);
  while (reader.readCountingCF() != 0)
    reader.resetFill();
  EXPECT_EQ(reader.frequency()['a'], 1);
  EXPECT_EQ(reader.cfValue(), 0x13C62D80u);
}

// Counting and the CF value over chunks of many sizes, including chunks
// shorter than a CF block and ones that cut blocks at every shift.
TEST_F(SourceReaderTest, CountingAndCfMatchByteByByteForEveryChunkSize) {
  std::mt19937 random(11);
  for (const std::int32_t readBuffer : {1, 4, 7, 63, 300, 4096}) {
    for (const int distinct : {1, 3, 256}) {
      const Bytes bytes = randomBytes(random, 5000 + random() % 20000, distinct);
      test::writeBytes("f", bytes);
      SourceReader reader(readBuffer);
      reader.open(FileHandle::openReadOnly("f"), "f");
      std::int64_t total = 0;
      while (reader.readCountingCF() != 0) {
        total += reader.filled();
        reader.resetFill();
      }
      EXPECT_EQ(total, reader.fileSize());
      EXPECT_EQ(reader.cfValue(), test::referenceCf(bytes)) << readBuffer;
      EXPECT_EQ(reader.frequency(), test::referenceCount(bytes)) << readBuffer;

      reader.open(FileHandle::openReadOnly("f"), "f");
      while (reader.readCounting() != 0)
        reader.resetFill();
      EXPECT_EQ(reader.frequency(), test::referenceCount(bytes)) << readBuffer;
      EXPECT_EQ(reader.cfValue(), 0x13C62DE1u);
    }
  }
}

// Large files are counted by pairs of bytes; the counts must come out as
// byte by byte when the pass ends at the measured size and when the file
// ends before it, whatever the chunks.
TEST_F(SourceReaderTest, LargeFilesCountAsByteByByte) {
  std::mt19937 random(13);
  const auto size = static_cast<std::size_t>(SourceReader::kPairCountMinFileSize) + 4097;
  for (const std::int32_t readBuffer : {7, 301, 4096}) {
    for (const int distinct : {2, 256}) {
      for (const bool cutShort : {false, true}) {
        SCOPED_TRACE(testing::Message() << "R " << readBuffer << ", " << distinct
                                        << " values, cut short " << cutShort);
        Bytes bytes = randomBytes(random, size, distinct);
        test::writeBytes("f", bytes);
        SourceReader reader(readBuffer);
        reader.open(FileHandle::openReadOnly("f"), "f");
        if (cutShort) {
          bytes.resize(size - 1001);
          std::filesystem::resize_file("f", bytes.size());
        }
        while (reader.readCountingCF() != 0)
          reader.resetFill();
        EXPECT_EQ(reader.frequency(), test::referenceCount(bytes));
        EXPECT_EQ(reader.cfValue(), test::referenceCf(bytes));

        reader.open(FileHandle::openReadOnly("f"), "f");
        while (reader.readCounting() != 0)
          reader.resetFill();
        EXPECT_EQ(reader.frequency(), test::referenceCount(bytes));
      }
    }
  }
}

TEST_F(SourceReaderTest, ReadErrorIsReportedAndEndsTheLoop) {
  std::filesystem::create_directory("d");
  FileHandle directory = FileHandle::openReadOnly("d");
  ASSERT_TRUE(directory.isOpen());
  SourceReader reader(4);
  reader.open(std::move(directory), "d");
  testing::internal::CaptureStdout();
  EXPECT_EQ(reader.readCounting(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unexpected file error!");
  EXPECT_TRUE(reader.readFailed());
}

bool descriptorOpen(int descriptor) {
  return fcntl(descriptor, F_GETFD) != -1;
}

// The reader owns its source: it keeps it open while reading and closes it
// at close(), when it is opened on the next source and when it goes away.
TEST_F(SourceReaderTest, TheReaderAloneClosesItsSource) {
  test::writeBytes("f", test::toBytes("xyz"));
  const auto openSource = [](int& descriptor) {
    FileHandle file = FileHandle::openReadOnly("f");
    descriptor = file.descriptor();
    return file;
  };
  int first = -1;
  int second = -1;
  {
    SourceReader reader(4);
    reader.open(openSource(first), "f");
    EXPECT_EQ(reader.readCounting(), 3);
    EXPECT_TRUE(descriptorOpen(first));
    reader.close();
    EXPECT_FALSE(descriptorOpen(first));
    reader.close();  // closing twice is harmless

    // The next source is opened while the first is still open, so the two
    // descriptors differ.
    reader.open(openSource(first), "f");
    reader.open(openSource(second), "f");
    EXPECT_FALSE(descriptorOpen(first));
    EXPECT_TRUE(descriptorOpen(second));
  }
  EXPECT_FALSE(descriptorOpen(second));
}

}  // namespace
}  // namespace tarnwick
