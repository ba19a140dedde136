/*
 * Checks PackedInput against an in-memory copy of the file it reads. The fixture writes a known
 * pattern to disk, opens it read-only, and expectedAt() works out what a range must contain. Each
 * input is attached to the handle first; copy() then takes explicit offsets, while moveTo() sets
 * where a run of next() calls begins. A directory in place of the archive supplies the failing
 * reads.
 */
#include "codec/packed_input.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/settings.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::Bytes;

class PackedInputTest : public testing::Test {
 protected:
  PackedInputTest() {
    // Byte i is i * 7 + 3 modulo 256: byte 36 is 255 and byte 37 wraps to 6. As 7 is odd, any 256
    // neighbouring bytes differ, so a copy off by a few bytes shows up.
    for (std::size_t i = 0; i < content_.size(); ++i)
      content_[i] = static_cast<std::uint8_t>(i * 7 + 3);
    test::writeBytes("archive", content_);
    archive_ = FileHandle::openReadOnly("archive");
  }

  Bytes expectedAt(std::size_t offset, std::size_t size) const {
    Bytes expected(size, 0);
    for (std::size_t i = 0; i < size && offset + i < content_.size(); ++i)
      expected[i] = content_[offset + i];
    return expected;
  }

  // Declared first, so it exists before the constructor body uses the relative path and is
  // destroyed only after archive_.
  test::TempDir dir_;
  // Two batches of reads and a half.
  Bytes content_ = Bytes(batchedBufferBytes(kMaxBufferWords) * 5 / 2);
  FileHandle archive_;
};

// Copies in any order, within one read, across reads and past the end,
// with reads of the batches the decoder makes of several read units.
TEST_F(PackedInputTest, CopiesAnyRangeWithZerosPastTheEnd) {
  struct Range {
    std::size_t offset;
    std::size_t size;
  };
  const std::size_t end = content_.size();
  for (const std::int32_t words : {1, 4, 16, 1000, kMaxBufferWords}) {
    SCOPED_TRACE(words);
    const std::size_t batch = batchedBufferBytes(words);
    // The ranges go back and forth on purpose. {batch - 1, batch + 2} takes the last byte of one
    // batch, the whole next one and the first byte of a third; {end - 5, 20} needs 5 content bytes
    // and 15 zeros.
    const Range ranges[] = {{0, 10},
                            {10, 5},
                            {13, 40},
                            {900, 300},
                            {5, 990},
                            {999, 1},
                            {0, 0},
                            {400, 0},
                            {64, 64},
                            {63, 130},
                            {3, 1},
                            {batch - 3, 10},
                            {batch, 1},
                            {2 * batch - 1, 2},
                            {end - 5, 20},
                            {end + 1000, 4},
                            {batch - 1, batch + 2},
                            {500, 16}};
    // One input serves the whole list, so each copy starts from whatever the one before it left
    // behind.
    PackedInput input(batchedBufferBytes(words));
    input.attach(archive_);
    for (const Range range : ranges) {
      SCOPED_TRACE(range.offset);
      // The filler is not zero, so zeros past the end have to be written by copy().
      Bytes out(range.size, 0xEE);
      ASSERT_TRUE(input.copy(static_cast<std::int64_t>(range.offset), out));
      EXPECT_EQ(out, expectedAt(range.offset, range.size));
    }
  }
}

// next() hands out every byte from the offset to the end once, in pieces
// no longer than a read, after a copy or on its own.
TEST_F(PackedInputTest, NextHandsOutTheRestOfTheFile) {
  for (const std::int32_t words : {1, 5, 64, 1000}) {
    for (const std::size_t start : {std::size_t{0}, std::size_t{37}, std::size_t{300000}}) {
      SCOPED_TRACE(testing::Message() << words << " " << start);
      PackedInput input(batchedBufferBytes(words));
      input.attach(archive_);
      Bytes before(3);
      // The copy ends exactly at start (34 to 36 for 37), except for start 0, where it reads bytes
      // 0 to 2 and moveTo() has to go back.
      ASSERT_TRUE(input.copy(static_cast<std::int64_t>(start) - 3 + (start < 3 ? 3 : 0), before));
      input.moveTo(static_cast<std::int64_t>(start));
      Bytes got;
      for (std::span<const std::uint8_t> piece = input.next(); !piece.empty();
           piece = input.next()) {
        EXPECT_LE(piece.size(), batchedBufferBytes(words));
        got.insert(got.end(), piece.begin(), piece.end());
      }
      // The subtraction is unsigned, so content_ must be at least as long as the largest start.
      EXPECT_EQ(got, expectedAt(start, content_.size() - start));
    }
  }
}

TEST_F(PackedInputTest, FailedReadsAreReported) {
  std::filesystem::create_directory("d");
  FileHandle directory = FileHandle::openReadOnly("d");
  PackedInput input(16);
  input.attach(directory);
  Bytes out(4);
  EXPECT_FALSE(input.copy(0, out));
  testing::internal::CaptureStdout();
  input.moveTo(0);
  // An empty piece stands for failure as well as for the end of the file; the printed message
  // tells them apart.
  EXPECT_TRUE(input.next().empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unexpected file error!");
}

}  // namespace
}  // namespace tarnwick
