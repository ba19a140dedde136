// EntryHeaderWriter: the exact bytes of a new entry's header, the "----"
// placeholder and its patch, and headers that the directory scan reads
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

class EntryHeaderWriterTest : public testing::Test {
 protected:
  test::TempDir dir_;
  FileHandle archive_ = FileHandle::create("a.twk");
  EntryHeaderWriter writer_;
};

TEST_F(EntryHeaderWriterTest, EmptyFileEntryEndsAtItsDataOffset) {
  const Bytes description = {0x01, 0x02};
  ASSERT_TRUE(writer_.writeHeader(archive_, "a.txt", 0, 0x89ABCDEF, description));
  ASSERT_TRUE(writer_.patchNextOffset());
  EXPECT_EQ(readBytes("a.twk"), toBytes(std::string_view("<a.txt>"
                                                         "\x00\x00\x00\x00"  // file size 0
                                                         "\xEF\xCD\xAB\x89"  // CF value
                                                         "\x19\x00\x00\x00"  // data offset 25
                                                         "\x19\x00\x00\x00"  // next offset 25
                                                         "\x01\x02",         // description, t = 2
                                                         25)));
}

TEST_F(EntryHeaderWriterTest, NextOffsetIsAPlaceholderUntilPatched) {
  const Bytes data = {0xAA, 0xBB, 0xCC};
  ASSERT_TRUE(archive_.writeAll(toBytes("xyz")));  // whatever precedes the entry
  ASSERT_TRUE(writer_.writeHeader(archive_, "", 7, 0xFFFFFFFF, Bytes{0x10, 0x20, 0x30}));
  EXPECT_EQ(writer_.entryStart(), 3);
  Bytes expected = toBytes("xyz");
  expected.insert(expected.end(),
                  {'<', '>', 7,   0,   0,    0,    0xFF, 0xFF, 0xFF, 0xFF,  // size, CF
                   24,  0,   0,   0,                                        // 3 + 18 + 3
                   '-', '-', '-', '-', 0x10, 0x20, 0x30});
  EXPECT_EQ(readBytes("a.twk"), expected);

  ASSERT_TRUE(archive_.writeAll(data));
  ASSERT_TRUE(writer_.patchNextOffset());
  ArchiveBuilder builder;
  builder.addBytes("xyz");
  builder.addEntry({.name = "", .fileSize = 7, .description = {0x10, 0x20, 0x30}, .data = data});
  EXPECT_EQ(readBytes("a.twk"), builder.bytes());
  EXPECT_EQ(archive_.seek(0, Origin::current), 3 + 2 + 16) << "just after the patched field";
}

TEST_F(EntryHeaderWriterTest, EntriesWrittenInTurnAreScannedBack) {
  const Bytes description(384, 0x5A);
  ASSERT_TRUE(writer_.writeHeader(archive_, "first", 10, 1, description));
  ASSERT_TRUE(archive_.writeAll(Bytes(40, 0x11)));
  ASSERT_TRUE(writer_.patchNextOffset());
  const auto firstEnd = archive_.seek(0, Origin::end);
  ASSERT_TRUE(writer_.writeHeader(archive_, "second", 0, 2, Bytes{0, 0}));
  EXPECT_EQ(writer_.entryStart(), firstEnd);
  ASSERT_TRUE(writer_.patchNextOffset());

  ArchiveDirectory directory("a.twk");
  ASSERT_EQ(directory.entries().count(), 2);
  const EntryRecord& first = *directory.entries().at(0);
  const EntryRecord& second = *directory.entries().at(1);
  EXPECT_EQ(first.name, "first");
  EXPECT_EQ(first.description, description);
  EXPECT_EQ(first.nextOffset - first.dataOffset, 40);
  EXPECT_EQ(first.nextOffset, firstEnd);
  EXPECT_EQ(second.name, "second");
  EXPECT_EQ(second.nextOffset, second.dataOffset);
  EXPECT_FALSE(directory.lastEntryTruncated());
}

TEST_F(EntryHeaderWriterTest, FailedWritesAreReported) {
  EXPECT_FALSE(writer_.patchNextOffset()) << "no header written yet";
  FileHandle readOnly = FileHandle::openReadOnly("a.twk");
  EXPECT_FALSE(writer_.writeHeader(readOnly, "a", 0, 0, Bytes{0, 0}));
  FileHandle closed;
  EXPECT_FALSE(writer_.writeHeader(closed, "a", 0, 0, Bytes{0, 0}));
  EXPECT_FALSE(writer_.patchNextOffset());
}

}  // namespace
}  // namespace tarnwick
