// EntryHeaderWriter: the exact bytes of a new entry's header, with its real
// next offset from the start, and headers that the directory scan reads
// back.
#include "archive/entry_header_writer.h"

#include <gtest/gtest.h>

#include "archive/archive_directory.h"
#include "support/archive_builder.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::ArchiveBuilder;
using test::Bytes;
using test::readBytes;
using test::toBytes;

// Writes entry headers into a real file and checks them as raw bytes, against an archive built in
// memory, and through a directory scan. The fixture's handle is shared: the writer puts headers
// through it while the tests append entry data directly, so each header has to land where the
// previous write ended. The caller passes the entry's start and packed length up front, which is
// what lets the header carry its final offsets before any data exists.
class EntryHeaderWriterTest : public testing::Test {
 protected:
  // Declared first so that the temporary directory is in place before archive_ creates a.twk by
  // relative name, and outlives the handle on destruction.
  test::TempDir dir_;
  FileHandle archive_ = FileHandle::create("a.twk");
  EntryHeaderWriter writer_{archive_};
};

TEST_F(EntryHeaderWriterTest, EmptyFileEntryEndsAtItsDataOffset) {
  const Bytes description = {0x01, 0x02};
  ASSERT_TRUE(writer_.writeHeader(0, "a.txt", 0, 0x89ABCDEF, description, 0));
  // The explicit 25 is needed because the text holds zero bytes, at which a plain string would
  // end. It is 7 bytes of bracketed name, 16 of fields and 2 of description.
  EXPECT_EQ(readBytes("a.twk"), toBytes(std::string_view("<a.txt>"
                                                         "\x00\x00\x00\x00"  // file size 0
                                                         "\xEF\xCD\xAB\x89"  // CF value
                                                         "\x19\x00\x00\x00"  // data offset 25
                                                         "\x19\x00\x00\x00"  // next offset 25
                                                         "\x01\x02",         // description, t = 2
                                                         25)));
  EXPECT_EQ(EntryHeaderWriter::nextOffset(0, 5, 2, 0), 25);
}

// The next offset is final before the data is written: a header whose data
// never follows describes an entry reaching past the end of the file.
TEST_F(EntryHeaderWriterTest, NextOffsetIsRealBeforeTheData) {
  const Bytes data = {0xAA, 0xBB, 0xCC};
  ArchiveBuilder builder;
  builder.addEntry({.name = "a", .fileSize = 1, .description = {0x01}, .data = {0x02}});
  const Bytes first = builder.bytes();
  ASSERT_TRUE(archive_.writeAll(first));
  const auto start = static_cast<std::int64_t>(first.size());
  // File size 7 and packed length 3 differ on purpose: the next offset must grow by the packed
  // length. The first entry takes 18 + 1 + 1 + 1 = 21 bytes, so data starts at 42 and ends at 45.
  ASSERT_TRUE(writer_.writeHeader(start, "", 7, 0xFFFFFFFF, Bytes{0x10, 0x20, 0x30}, 3));
  Bytes expected = first;
  // The narrowing holds while both offsets stay below 256, which is also why their upper three
  // bytes are written as zeros.
  const auto dataOffset = static_cast<std::uint8_t>(start + 18 + 3);
  expected.insert(expected.end(), {'<',
                                   '>',
                                   7,
                                   0,
                                   0,
                                   0,
                                   0xFF,
                                   0xFF,
                                   0xFF,
                                   0xFF,  // size, CF
                                   dataOffset,
                                   0,
                                   0,
                                   0,  // start + 18 + 3
                                   static_cast<std::uint8_t>(dataOffset + 3),
                                   0,
                                   0,
                                   0,
                                   0x10,
                                   0x20,
                                   0x30});
  EXPECT_EQ(readBytes("a.twk"), expected);
  {
    // A cut last entry is still listed, so the count is 2 and only the flag tells that its data is
    // absent.
    ArchiveDirectory cut("a.twk");
    ASSERT_EQ(cut.entries().count(), 2);
    EXPECT_TRUE(cut.lastEntryTruncated());
  }

  ASSERT_TRUE(archive_.writeAll(data));
  builder.addEntry({.name = "", .fileSize = 7, .description = {0x10, 0x20, 0x30}, .data = data});
  // Appending the data alone completes the archive; the header is not written again.
  EXPECT_EQ(readBytes("a.twk"), builder.bytes());
  const ArchiveDirectory whole("a.twk");
  EXPECT_FALSE(whole.lastEntryTruncated());
}

TEST_F(EntryHeaderWriterTest, EntriesWrittenInTurnAreScannedBack) {
  const Bytes description(384, 0x5A);
  ASSERT_TRUE(writer_.writeHeader(0, "first", 10, 1, description, 40));
  ASSERT_TRUE(archive_.writeAll(Bytes(40, 0x11)));
  // 18 + 5 + 384 + 40 = 447, too large for one byte, so the offsets use their second byte as well.
  const std::int64_t firstEnd = EntryHeaderWriter::nextOffset(0, 5, description.size(), 40);
  // A seek by 0 only asks for the position, proving that the second header will begin exactly
  // where the first entry says it ends.
  ASSERT_EQ(archive_.seek(0, Origin::current), firstEnd);
  ASSERT_TRUE(writer_.writeHeader(firstEnd, "second", 0, 2, Bytes{0, 0}, 0));

  ArchiveDirectory directory("a.twk");
  ASSERT_EQ(directory.entries().count(), 2);
  const EntryRecord& first = *directory.entries().at(0);
  const EntryRecord& second = *directory.entries().at(1);
  EXPECT_EQ(first.name(), "first");
  Bytes stored;
  ASSERT_TRUE(directory.readDescription(first, stored));
  EXPECT_EQ(stored, description);
  // The gap is the packed length 40, not the file size 10 given in the same header.
  EXPECT_EQ(first.nextOffset - first.dataOffset, 40);
  EXPECT_EQ(first.nextOffset, firstEnd);
  EXPECT_EQ(second.name(), "second");
  EXPECT_EQ(second.nextOffset, second.dataOffset);
  EXPECT_FALSE(directory.lastEntryTruncated());
}

TEST_F(EntryHeaderWriterTest, FailedWritesAreReported) {
  // The fixture has already created a.twk, so this open finds a file and the failure comes from
  // writing.
  FileHandle readOnly = FileHandle::openReadOnly("a.twk");
  EXPECT_FALSE(EntryHeaderWriter(readOnly).writeHeader(0, "a", 0, 0, Bytes{0, 0}, 0));
  FileHandle closed;
  EXPECT_FALSE(EntryHeaderWriter(closed).writeHeader(0, "a", 0, 0, Bytes{0, 0}, 0));
}

}  // namespace
}  // namespace tarnwick
