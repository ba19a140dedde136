// ArchiveDirectory: the scan of healthy and damaged archives (every damaged
// one gives the corrupted-header message and an empty directory), the
// records it builds, and the lookups by name.
#include "archive/archive_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/archive_builder.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::ArchiveBuilder;
using test::Bytes;
using test::EntryFields;

// Spelled out here rather than taken from the program's message table, so a
// mistyped message fails.
const std::string kHeaderCorrupted =
    "\n|=> [Fatal error] Archive Header currupted! => program terminated.";
// Unlike the corrupted-header text, this one has a line break before the "=>", and the exact
// comparison keeps that difference.
const std::string kOpenFailed =
    "\n|=> [Fatal error] Unable to open Archive file!\n => program terminated.";

// The four bytes are equal, so byte order plays no part. Read as a signed number it is positive
// (757935405) and lies far past the end of the archives here, which is why it counts as a
// truncated last entry and not as a damaged header.
constexpr std::uint32_t kPlaceholder = 0x2D2D2D2D;  // "----"

// Holds copies only, so it stays valid after the directory it was taken from has been destroyed.
struct ScanResult {
  std::string output;
  std::vector<std::string> names;
  bool headerCorrupted = false;
  bool lastEntryTruncated = false;
};

// The scan runs in the ArchiveDirectory constructor, so capturing has to start before the object
// is made. The flush pushes out what stdio still buffers, and the names are copied before the
// directory goes out of scope.
ScanResult scanPath(const std::string& path) {
  ScanResult result;
  testing::internal::CaptureStdout();
  ArchiveDirectory directory(path);
  std::fflush(stdout);
  result.output = testing::internal::GetCapturedStdout();
  for (std::int32_t i = 0; i < directory.entries().count(); ++i)
    result.names.emplace_back(directory.entries().at(i)->name());
  result.headerCorrupted = directory.headerCorrupted();
  result.lastEntryTruncated = directory.lastEntryTruncated();
  return result;
}

// The record's description as the directory reads it from the archive.
Bytes descriptionOf(ArchiveDirectory& directory, const EntryRecord& record) {
  // EXPECT is used because the fatal ASSERT macros return without a value and so cannot stand in a
  // function that returns one. A failed read is reported and the test goes on with whatever
  // description holds.
  Bytes description;
  EXPECT_TRUE(directory.readDescription(record, description));
  return description;
}

// A directory whose messages are swallowed, for tests that look at it only.
std::unique_ptr<ArchiveDirectory> openQuietly(const std::string& path) {
  // The directory is returned alive, so the caller can look at its handle, status and lookups,
  // which ScanResult does not carry.
  testing::internal::CaptureStdout();
  auto directory = std::make_unique<ArchiveDirectory>(path);
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  return directory;
}

ScanResult scanBytes(const ArchiveBuilder& archive) {
  archive.writeTo("a.twk");
  return scanPath("a.twk");
}

// Fields a test leaves out take the builder's defaults, among them a description of two bytes. An
// entry named "a" without data therefore takes 18 fixed bytes + 1 + 2 = 21, the number behind many
// of the offsets and cuts below.
ArchiveBuilder entries(const std::vector<EntryFields>& fields) {
  ArchiveBuilder archive;
  for (const EntryFields& entry : fields)
    archive.addEntry(entry);
  return archive;
}

// One entry "a" whose last cut bytes are missing.
ArchiveBuilder cutEntry(const EntryFields& fields, std::uint32_t cut) {
  // The offsets in the header are those of the whole entry, so after the cut they point past the
  // end. With 100 data bytes the entry is 121 bytes long; cutting 50 leaves 71 while its next
  // offset still says 121. The cut must not exceed the archive's size.
  ArchiveBuilder archive = entries({fields});
  archive.truncateTo(archive.size() - cut);
  return archive;
}

ArchiveBuilder rawBytes(std::string_view bytes) {
  ArchiveBuilder archive;
  archive.addBytes(bytes);
  return archive;
}

// The defaults for names and lastEntryTruncated let the damaged rows give just a label and an
// archive.
struct ScanCase {
  const char* label;
  ArchiveBuilder archive;
  std::vector<std::string> names = {};  // none when damaged
  bool lastEntryTruncated = false;
};

class ArchiveDirectoryTest : public testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no test sees the files another one
  // has left.
  test::TempDir dir_;
};

TEST_F(ArchiveDirectoryTest, ScansHealthyArchivesSilently) {
  const std::string longName(100, 'n');
  // The entry ends at 21 and the three filler bytes take 21 to 23, so "b" starts at 24, where the
  // next offset points. The scan must follow that offset and not assume that entries touch.
  ArchiveBuilder gap = entries({{.name = "a", .nextOffset = 24}});  // data offset 21
  gap.addBytes("???");
  gap.addEntry({.name = "b"});
  // The rows include the longest name (100 bytes) and the shortest and longest descriptions (1 and
  // 1000 bytes). In the rows marked true the last entry runs past the end of the file but still
  // has its field block and at least one description byte, so it is listed and only the flag is
  // set.
  const ScanCase cases[] = {
      {"empty file", ArchiveBuilder(), {}},
      {"empty name", entries({{.name = ""}}), {""}},
      {"name of 100 bytes", entries({{.name = longName}}), {longName}},
      {"name holding <", entries({{.name = "<"}}), {"<"}},
      {"description of 1 byte", entries({{.name = "a", .description = {7}}}), {"a"}},
      {"description of 1000 bytes", entries({{.name = "a", .description = Bytes(1000, 1)}}), {"a"}},
      {"entries with data",
       entries({{.name = "a", .data = Bytes(9, 3)}, {.name = "b"}}),
       {"a", "b"}},
      {"next offset past a gap", gap, {"a", "b"}},
      {"placeholder next offset",
       entries({{.name = "a", .nextOffset = kPlaceholder}}),
       {"a"},
       true},
      {"placeholder after an entry",
       entries({{.name = "a"}, {.name = "b", .data = {1}, .nextOffset = kPlaceholder}}),
       {"a", "b"},
       true},
      {"packed data cut short", cutEntry({.name = "a", .data = Bytes(100, 5)}, 50), {"a"}, true},
      {"description cut short",
       cutEntry({.name = "a", .description = Bytes(10, 5)}, 6),
       {"a"},
       true},
  };
  for (const ScanCase& scanCase : cases) {
    SCOPED_TRACE(scanCase.label);
    const ScanResult result = scanBytes(scanCase.archive);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(result.headerCorrupted);
    EXPECT_EQ(result.names, scanCase.names);
    EXPECT_EQ(result.lastEntryTruncated, scanCase.lastEntryTruncated);
  }
}

TEST_F(ArchiveDirectoryTest, DamagedArchivesGiveTheMessageAndNoEntries) {
  // The next offset of "a" is 21, exactly where this text starts, so the scan looks for a "<"
  // there and finds a "g". Bytes that an offset skips, as in the gap case above, do no harm.
  ArchiveBuilder garbageAfterEntry = entries({{.name = "a"}});
  garbageAfterEntry.addBytes("garbage");
  // The length is given because a view made from the bare literal would stop at the NUL and be
  // empty.
  ArchiveBuilder leadingByte = rawBytes(std::string_view("\0", 1));
  leadingByte.addEntry({.name = "a"});
  // Offsets are judged as signed 32-bit numbers, so 0x80000000 and 0xFFFFFFFF are negative. For an
  // entry "a" at 0 the data can start no earlier than 21, which makes 5 and a next offset of 20
  // invalid. Next offsets of 0 would send the scan round in a circle. Cutting 2 + 6 bytes leaves
  // 13: "<a>" and 10 of the 16 field bytes. Cutting 2 leaves the fields whole but no description
  // byte, which is damage and not truncation.
  const ScanCase cases[] = {
      {"first byte not <", leadingByte},
      {"lone <", rawBytes("<")},
      {"name never closed", rawBytes("<abc")},
      {"name of 101 bytes", entries({{.name = std::string(101, 'n')}})},
      {"no field block", rawBytes("<a>")},
      {"part of the field block", cutEntry({.name = "a"}, 2 + 6)},
      {"description length 0", entries({{.name = "a", .description = {}}})},
      {"description length 1001", entries({{.name = "a", .description = Bytes(1001, 1)}})},
      {"data offset inside the header", entries({{.name = "a", .dataOffset = 5}})},
      {"negative data offset", entries({{.name = "a", .dataOffset = 0x80000000}})},
      {"no description bytes", cutEntry({.name = "a"}, 2)},
      {"next offset below the data offset", entries({{.name = "a", .nextOffset = 20}})},
      {"next offset at the entry's start", entries({{.name = "a", .nextOffset = 0}})},
      {"next offset back to the first entry",
       entries({{.name = "a"}, {.name = "b", .nextOffset = 0}})},
      {"negative next offset", entries({{.name = "a", .nextOffset = 0xFFFFFFFF}})},
      {"garbage where the second entry starts", garbageAfterEntry},
      {"second entry damaged", entries({{.name = "a"}, {.name = "b", .description = {}}})},
  };
  for (const ScanCase& scanCase : cases) {
    SCOPED_TRACE(scanCase.label);
    const ScanResult result = scanBytes(scanCase.archive);
    EXPECT_EQ(result.output, kHeaderCorrupted);
    EXPECT_TRUE(result.headerCorrupted);
    // Entries read before the damage are dropped as well: in the last rows "a" is intact, yet no
    // name may remain. The truncation flag also stays false, so the two conditions are never
    // reported together.
    EXPECT_TRUE(result.names.empty());
    EXPECT_FALSE(result.lastEntryTruncated);
  }
}

TEST_F(ArchiveDirectoryTest, MissingArchiveGivesTheOpenMessage) {
  const ScanResult result = scanPath("missing.twk");
  EXPECT_EQ(result.output, kOpenFailed);
  EXPECT_TRUE(result.names.empty());
  // An archive that cannot be opened is not a corrupted one, so callers can tell the two failures
  // apart by this flag.
  EXPECT_FALSE(result.headerCorrupted);
  const auto directory = openQuietly("missing.twk");
  EXPECT_FALSE(directory->archiveHandle().isOpen());
  EXPECT_EQ(directory->archiveLength(), 0);
  EXPECT_EQ(directory->find("a"), -1);
}

// The scan never waits on what it opens: a FIFO without a writer, which a
// blocking open would wait on for ever, is refused at once, as a device is.
TEST_F(ArchiveDirectoryTest, SpecialFileInTheArchivesPlaceIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  // The loop variable is a string and not a char pointer because the expected message is built by
  // joining it with literals.
  for (const std::string path : {"fifo", "/dev/null"}) {
    SCOPED_TRACE(path);
    const ScanResult result = scanPath(path);
    EXPECT_EQ(result.output, "\n|=> [Fatal error] " + path +
                                 ": Archive is not a regular file! => program terminated.");
    EXPECT_TRUE(result.names.empty());
    EXPECT_FALSE(result.headerCorrupted);
    // The path is opened a second time because ScanResult keeps neither the handle nor the status.
    const auto directory = openQuietly(path);
    EXPECT_EQ(directory->scanStatus(), ExitStatus::failure);
    EXPECT_FALSE(directory->archiveHandle().isOpen());
    EXPECT_EQ(directory->find("a"), -1);
  }
}

TEST_F(ArchiveDirectoryTest, DamagedArchiveStaysOpenForReading) {
  ArchiveBuilder archive = entries({{.name = "a"}});
  archive.addBytes("x");
  archive.writeTo("a.twk");
  const auto directory = openQuietly("a.twk");
  EXPECT_EQ(directory->entries().count(), 0);
  EXPECT_EQ(directory->find("a"), -1);
  // The length covers the whole file, including the stray byte that made the scan fail: 21 + 1 =
  // 22.
  EXPECT_EQ(directory->archiveLength(), archive.size());
  // The scan has already read from this handle, so the position must be set before the first byte
  // can be checked.
  ASSERT_EQ(directory->archiveHandle().seek(0, Origin::start), 0);
  std::uint8_t first = 0;
  EXPECT_EQ(directory->archiveHandle().read({&first, 1}), 1);
  EXPECT_EQ(first, '<');
}

TEST_F(ArchiveDirectoryTest, RecordsHoldTheHeaderFields) {
  ArchiveBuilder archive;
  // addEntry returns the offset at which the entry starts. The file size of 1234 does not match
  // the 77 data bytes on purpose of the check: the scan must pass the field on as stored.
  const auto firstStart = archive.addEntry({.name = "dir/x.bin",
                                            .fileSize = 1234,
                                            .cfValue = 0x13C62DE1,
                                            .description = {1, 2, 3},
                                            .data = Bytes(77, 9)});
  const auto secondStart = archive.addEntry({.name = "y", .cfValue = 0, .data = {4}});
  archive.writeTo("a.twk");
  ArchiveDirectory directory("a.twk");
  ASSERT_EQ(directory.entries().count(), 2);
  const EntryRecord& first = *directory.entries().at(0);
  EXPECT_EQ(first.name(), "dir/x.bin");
  EXPECT_EQ(first.fileSize, 1234);
  EXPECT_EQ(first.cfValue, 0x13C62DE1u);
  // With a start of 0, a 9-byte name and 3 description bytes, the data starts at 30 and the next
  // entry at 30 + 77 = 107. That is also the size of the first entry, since entrySize counts the
  // header along with the data.
  EXPECT_EQ(first.dataOffset, firstStart + 18 + 9 + 3);
  EXPECT_EQ(first.nextOffset, first.dataOffset + 77);
  EXPECT_EQ(first.descriptionLength, 3);
  EXPECT_EQ(descriptionOf(directory, first), (Bytes{1, 2, 3}));
  EXPECT_EQ(ArchiveDirectory::entrySize(first), secondStart - firstStart);
  const EntryRecord& second = *directory.entries().at(1);
  EXPECT_EQ(second.cfValue, 0u);
  EXPECT_EQ(ArchiveDirectory::entrySize(second), archive.size() - secondStart);
  EXPECT_EQ(directory.archiveLength(), archive.size());
  EXPECT_EQ(directory.archivePath(), "a.twk");
}

TEST_F(ArchiveDirectoryTest, MissingDescriptionBytesReadAsZeros) {
  // The full entry has 18 + 1 + 4 = 23 bytes; cutting 2 leaves the 5 and the 6. The record keeps
  // its stored length of 4, and readDescription still reports success and fills the rest with
  // zeros.
  cutEntry({.name = "a", .description = {5, 6, 7, 8}}, 2).writeTo("a.twk");
  ArchiveDirectory directory("a.twk");
  ASSERT_EQ(directory.entries().count(), 1);
  EXPECT_EQ(directory.entries().at(0)->descriptionLength, 4);
  EXPECT_EQ(descriptionOf(directory, *directory.entries().at(0)), (Bytes{5, 6, 0, 0}));
  EXPECT_TRUE(directory.lastEntryTruncated());
}

TEST_F(ArchiveDirectoryTest, FindGivesTheFirstEntryOfAName) {
  // The positions are 0 to 4, with "a" at both 0 and 2. The lookups show that names are compared
  // byte for byte: case and a trailing space count, and the empty name is a name like the others.
  entries({{.name = "a"}, {.name = "b"}, {.name = "a"}, {.name = "A"}, {.name = ""}})
      .writeTo("a.twk");
  const ArchiveDirectory directory("a.twk");
  EXPECT_EQ(directory.find("a"), 0);
  EXPECT_EQ(directory.find("b"), 1);
  EXPECT_EQ(directory.find("A"), 3);
  EXPECT_EQ(directory.find(""), 4);
  EXPECT_EQ(directory.find("c"), -1);
  EXPECT_EQ(directory.find("a "), -1);
  EXPECT_TRUE(directory.contains("b"));
  EXPECT_FALSE(directory.contains("B"));
}

// The first lookups walk the records, later ones use the table built from
// them: both give the first entry of a name, in archive order, and its
// record.
TEST_F(ArchiveDirectoryTest, EveryLookupGivesTheFirstEntryOfAName) {
  std::vector<EntryFields> fields;
  // The 120 names repeat, so "n5" stands at 5, 125 and 245 and only 5 is right. A table that let
  // later entries overwrite earlier ones would give 245.
  for (int i = 0; i < 300; ++i)
    fields.push_back({.name = "n" + std::to_string(i % 120), .fileSize = i});
  entries(fields).writeTo("a.twk");
  const ArchiveDirectory directory("a.twk");
  // Two rounds of 130 lookups repeat each name, so early and late lookups must agree. The names
  // n120 to n129 do not exist and must give -1 both times.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 130; ++i) {
      const std::string name = "n" + std::to_string(i);
      EXPECT_EQ(directory.find(name), i < 120 ? i : -1) << name << ", round " << round;
    }
  }
}

// Many entries of every size, so that headers straddle the scan's buffer
// and next offsets land both inside and far beyond what it has read.
TEST_F(ArchiveDirectoryTest, ScansManyEntriesOfEverySize) {
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 random(99);
  auto between = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  ArchiveBuilder archive;
  std::vector<EntryFields> written;
  std::unordered_map<std::string, std::int32_t> firstPosition;
  for (int i = 0; i < 3000; ++i) {
    EntryFields entry;
    // About a quarter of the names have at most two characters, so among 3000 entries some names
    // repeat and the first-position check at the end has duplicates to work on.
    const int nameLength = between(0, 3) == 0 ? between(0, 2) : between(0, 100);
    for (int k = 0; k < nameLength; ++k)
      entry.name.push_back(static_cast<char>(between('?', '~')));  // never ">"
    entry.fileSize = between(0, 1 << 30);
    // The product can reach 3 * 2^30, which still fits in 32 unsigned bits but sets the top bit,
    // so a value mishandled as signed would show.
    entry.cfValue = static_cast<std::uint32_t>(between(0, 1 << 30)) * 3;
    entry.description.resize(static_cast<std::size_t>(between(1, between(0, 9) == 0 ? 1000 : 40)));
    for (auto& byte : entry.description)
      byte = static_cast<std::uint8_t>(between(0, 255));
    entry.data.resize(
        static_cast<std::size_t>(between(0, 9) == 0 ? between(4000, 20000) : between(0, 30)));
    archive.addEntry(entry);
    // try_emplace leaves an existing name alone, so the map keeps the first position, as find
    // must. It has to run before the entry is moved away below.
    firstPosition.try_emplace(entry.name, i);
    written.push_back(std::move(entry));
  }
  archive.writeTo("a.twk");
  ArchiveDirectory directory("a.twk");
  const auto& records = directory.entries();
  // Fatal on purpose: the loop below uses the record index in written too, so the counts must
  // agree first.
  ASSERT_EQ(records.count(), static_cast<std::int32_t>(written.size()));
  for (std::int32_t i = 0; i < records.count(); ++i) {
    const EntryRecord& record = *records.at(i);
    const EntryFields& entry = written[static_cast<std::size_t>(i)];
    ASSERT_EQ(record.name(), entry.name) << "entry " << i;
    ASSERT_EQ(record.fileSize, entry.fileSize) << "entry " << i;
    ASSERT_EQ(record.cfValue, entry.cfValue) << "entry " << i;
    ASSERT_EQ(descriptionOf(directory, record), entry.description) << "entry " << i;
    ASSERT_EQ(record.nextOffset - record.dataOffset, static_cast<std::int32_t>(entry.data.size()));
  }
  for (const auto& [name, position] : firstPosition)
    ASSERT_EQ(directory.find(name), position);
  EXPECT_FALSE(directory.lastEntryTruncated());
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Everything a scan yields, for comparing scans of one file.
struct ScanPicture {
  std::string output;
  std::vector<std::string> records;  // every field and the description
  bool headerCorrupted;
  bool lastEntryTruncated;
  // The defaulted comparison takes in the fields above it, so a difference in one message, record
  // or flag makes two pictures unequal.
  bool operator==(const ScanPicture&) const = default;
};

ScanPicture pictureOf(const std::string& path, ScanBlocks blocks) {
  testing::internal::CaptureStdout();
  ArchiveDirectory directory(path, blocks);
  std::fflush(stdout);
  // Braced initializers are evaluated from left to right, so the capture ends here before the
  // flags are read and before a failing check below could print into it.
  ScanPicture picture{testing::internal::GetCapturedStdout(),
                      {},
                      directory.headerCorrupted(),
                      directory.lastEntryTruncated()};
  for (std::int32_t i = 0; i < directory.entries().count(); ++i) {
    const EntryRecord& record = *directory.entries().at(i);
    Bytes description;
    EXPECT_TRUE(directory.readDescription(record, description));
    // The separators keep neighbouring numbers apart: without them 12 and 3 would read the same as
    // 1 and 23. The description comes last because its bytes can be anything.
    picture.records.push_back(std::string(record.name()) + "|" + std::to_string(record.fileSize) +
                              "|" + std::to_string(record.cfValue) + "|" +
                              std::to_string(record.dataOffset) + "|" +
                              std::to_string(record.nextOffset) + "|" +
                              std::string(description.begin(), description.end()));
  }
  return picture;
}

// The scan's reads never change what it finds: archives of small and large
// entries, cut and overwritten at random places, give the same records,
// messages and flags whether the scan reads one byte at a time, in small
// odd blocks that split every header, or in its usual blocks.
TEST(ArchiveScanBlocks, ResultsDoNotDependOnTheReadSizes) {
  test::TempDir dir;
  std::mt19937 random(5);
  auto between = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  ArchiveBuilder healthy;
  for (int i = 0; i < 150; ++i) {
    EntryFields entry;
    entry.name =
        "e" + std::to_string(i) + std::string(static_cast<std::size_t>(between(0, 20)), 'x');
    entry.fileSize = between(0, 5000);
    entry.description.resize(static_cast<std::size_t>(between(1, 300)), 7);
    entry.data.resize(
        static_cast<std::size_t>(between(0, 9) == 0 ? between(5000, 70000) : between(0, 900)));
    healthy.addEntry(entry);
  }
  // The first pair, one byte at a time, is the reference for the others. It is also compared with
  // itself, which shows that scanning the same file twice gives the same result. The empty braces
  // stand for the default sizes.
  const std::vector<ScanBlocks> sizes = {{1, 1}, {1, 7}, {13, 13}, {16, 64}, {100, 333}, {}};
  for (int round = 0; round < 24; ++round) {
    Bytes bytes = healthy.bytes();
    // The rounds mix two kinds of damage: those not divisible by 3 are cut at a random length,
    // which may be 0, and odd ones get bytes overwritten. Rounds 0, 6, 12 and 18 stay whole, so
    // healthy archives are compared too.
    if (round % 3 != 0)
      bytes.resize(static_cast<std::size_t>(between(0, static_cast<int>(bytes.size()))));
    // An empty archive is passed over because the index range below would run from 0 to -1, which
    // the distribution does not allow.
    if (round % 2 == 1 && !bytes.empty()) {
      // The limit is drawn anew on each pass, but it is at least 1 and at most 3, so one to three
      // bytes are written.
      for (int k = 0; k < between(1, 3); ++k)
        bytes[static_cast<std::size_t>(between(0, static_cast<int>(bytes.size()) - 1))] =
            static_cast<std::uint8_t>(between(0, 255));
    }
    test::writeBytes("a.twk", bytes);
    const ScanPicture expected = pictureOf("a.twk", sizes.front());
    for (const ScanBlocks& blocks : sizes)
      ASSERT_EQ(pictureOf("a.twk", blocks), expected)
          << "round " << round << ", blocks " << blocks.first << "/" << blocks.largest;
  }
}

}  // namespace
}  // namespace tarnwick
