// The directory scan of arbitrary archive bytes, then the listing in every
// order and a test of the first few entries. Whatever the bytes, the scan
// must end, keep only records that obey the entry layout, find the same
// records and damage whatever sizes it reads in, and leave a directory that
// sorts and decodes without faults.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "archive/archive_directory.h"
#include "archive/entry_format.h"
#include "codec/huffman_tree.h"
#include "codec/stream_decoder.h"
#include "fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

namespace format = entry_format;

// Decoding reads from an entry's data offset up to the end of the file, so
// testing every entry of a many-entry input would cost entries x input.
constexpr std::int32_t kEntriesTested = 3;

void checkRecord(const EntryRecord& record) {
  FUZZ_CHECK(record.name().size() <= static_cast<std::size_t>(format::kMaxNameLength));
  FUZZ_CHECK(record.name().find('>') == std::string::npos);
  FUZZ_CHECK(record.nameData[record.nameLength] == '\0');
  FUZZ_CHECK(record.descriptionLength >= format::kMinDescriptionLength);
  FUZZ_CHECK(record.descriptionLength <= format::kMaxDescriptionLength);
  // Anything else would let the scan revisit bytes it has read.
  FUZZ_CHECK(record.nextOffset >= record.dataOffset);
  FUZZ_CHECK(ArchiveDirectory::entrySize(record) >= format::kFixedBytes + 1);
}

int nameOrder(const EntryRecord& a, const EntryRecord& b) {
  const int bytes = std::memcmp(a.nameData, b.nameData, std::min(a.nameLength, b.nameLength));
  if (bytes != 0) return bytes < 0 ? -1 : 1;
  return a.nameLength < b.nameLength ? -1 : a.nameLength > b.nameLength ? 1 : 0;
}

int sizeOrder(const EntryRecord& a, const EntryRecord& b) {
  return a.fileSize < b.fileSize ? -1 : a.fileSize > b.fileSize ? 1 : 0;
}

// Reads of one byte, and of odd sizes that split headers across reads,
// against the usual ones.
void checkSameScan(const std::string& path, ArchiveDirectory& usual) {
  for (const ScanBlocks blocks : {ScanBlocks{1, 1}, ScanBlocks{7, 13}, ScanBlocks{100, 333}}) {
    ArchiveDirectory other(path, blocks);
    FUZZ_CHECK(other.headerCorrupted() == usual.headerCorrupted());
    FUZZ_CHECK(other.lastEntryTruncated() == usual.lastEntryTruncated());
    FUZZ_CHECK(other.entries().count() == usual.entries().count());
    for (std::int32_t i = 0; i < usual.entries().count(); ++i) {
      const EntryRecord& a = *usual.entries().at(i);
      const EntryRecord& b = *other.entries().at(i);
      FUZZ_CHECK(a.name() == b.name() && a.fileSize == b.fileSize && a.cfValue == b.cfValue &&
                 a.dataOffset == b.dataOffset && a.nextOffset == b.nextOffset &&
                 a.descriptionLength == b.descriptionLength);
    }
  }
}

void checkSorted(IndexedList<EntryRecord>& entries,
                 int (*order)(const EntryRecord&, const EntryRecord&), bool ascending) {
  for (std::int32_t i = 1; i < entries.count(); ++i) {
    const int step = order(*entries.at(i - 1), *entries.at(i));
    FUZZ_CHECK(ascending ? step <= 0 : step >= 0);
  }
}

}  // namespace
}  // namespace tarnwick::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarnwick::fuzz::silenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  using namespace tarnwick::fuzz;
  static const std::string path = privatePath("scanned.twk");
  writeFile(path, std::span(data, size));

  ArchiveDirectory directory(path);
  auto& entries = directory.entries();
  FUZZ_CHECK(directory.archiveLength() == static_cast<std::int64_t>(size));
  if (directory.headerCorrupted()) FUZZ_CHECK(entries.count() == 0);
  // Entries run contiguously from offset 0 until one ends beyond the file.
  std::int64_t expectedStart = 0;
  for (std::int32_t i = 0; i < entries.count(); ++i) {
    const EntryRecord& record = *entries.at(i);
    checkRecord(record);
    FUZZ_CHECK(record.dataOffset == expectedStart + format::kFixedBytes +
                                        static_cast<std::int64_t>(record.nameLength) +
                                        record.descriptionLength);
    FUZZ_CHECK(directory.find(record.name()) <= i);
    FUZZ_CHECK(entries.at(directory.find(record.name()))->name() == record.name());
    expectedStart = record.nextOffset;
  }
  FUZZ_CHECK(directory.lastEntryTruncated() == (expectedStart > static_cast<std::int64_t>(size)));
  checkSameScan(path, directory);

  HuffmanTree tree;
  StreamDecoder decoder({.writeBufferWords = static_cast<std::int32_t>(4 + (size % 61)),
                         .readBufferWords = static_cast<std::int32_t>(4 + (size % 29))});
  decoder.attach(directory.archiveHandle());
  for (std::int32_t i = 0; i < std::min(entries.count(), kEntriesTested); ++i)
    (void)directory.testEntry(entries.at(i)->name(), decoder, tree);

  const std::int32_t count = entries.count();
  directory.list(SortKey::none, true);
  for (const bool ascending : {true, false}) {
    directory.list(SortKey::name, ascending);
    checkSorted(entries, nameOrder, ascending);
    directory.list(SortKey::size, ascending);
    checkSorted(entries, sizeOrder, ascending);
    directory.list(SortKey::ratio, ascending);
  }
  FUZZ_CHECK(entries.count() == count);
  return 0;
}
