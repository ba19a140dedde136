#include "codec/packed_input.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::Bytes;

class PackedInputTest : public testing::Test {
 protected:
  PackedInputTest() {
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

  test::TempDir dir_;
  Bytes content_ = Bytes(1000);
  FileHandle archive_;
};

// Copies in any order, within one read, across reads and past the end,
// under read units smaller and larger than the file.
TEST_F(PackedInputTest, CopiesAnyRangeWithZerosPastTheEnd) {
  struct Range {
    std::size_t offset;
    std::size_t size;
  };
  constexpr Range kRanges[] = {{0, 10},  {10, 5},   {13, 40},  {900, 300}, {2000, 4},
                               {5, 990}, {999, 1},  {0, 0},    {400, 0},   {1000, 3},
                               {64, 64}, {63, 130}, {500, 16}, {3, 1}};
  for (const std::int32_t words : {1, 4, 16, 1000}) {
    SCOPED_TRACE(words);
    PackedInput input(words);
    input.attach(archive_);
    for (const Range range : kRanges) {
      SCOPED_TRACE(range.offset);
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
    for (const std::size_t start : {std::size_t{0}, std::size_t{37}, std::size_t{999}}) {
      SCOPED_TRACE(testing::Message() << words << " " << start);
      PackedInput input(words);
      input.attach(archive_);
      Bytes before(3);
      ASSERT_TRUE(input.copy(static_cast<std::int64_t>(start) - 3 + (start < 3 ? 3 : 0), before));
      input.moveTo(static_cast<std::int64_t>(start));
      Bytes got;
      for (std::span<const std::uint8_t> piece = input.next(); !piece.empty();
           piece = input.next()) {
        EXPECT_LE(piece.size(), static_cast<std::size_t>(words) * 4);
        got.insert(got.end(), piece.begin(), piece.end());
      }
      EXPECT_EQ(got, expectedAt(start, content_.size() - start));
    }
  }
}

TEST_F(PackedInputTest, FailedReadsAreReported) {
  std::filesystem::create_directory("d");
  FileHandle directory = FileHandle::openReadOnly("d");
  PackedInput input(4);
  input.attach(directory);
  Bytes out(4);
  EXPECT_FALSE(input.copy(0, out));
  testing::internal::CaptureStdout();
  input.moveTo(0);
  EXPECT_TRUE(input.next().empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unexpected file error!");
}

}  // namespace
}  // namespace tarnwick
