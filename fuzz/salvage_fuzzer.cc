// The salvage of arbitrary bytes, seeded with healthy and damaged archives
// (the fuzzer's mutations are the damage). Whatever the bytes, nothing may
// crash, and whatever is written must be true: the output is a healthy
// archive, every entry in it stands in the input byte for byte (header
// fields, description and packed data, only the two offsets moved), in
// input order without overlapping, and decodes (by the plain bit walk,
// not the path that proved it) to its size with a matching CF value. The
// exit status is success exactly when the entries cover the whole input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_directory.h"
#include "archive/entry_format.h"
#include "codec/cf_value.h"
#include "codec/huffman_tree.h"
#include "codec/stream_decoder.h"
#include "commands/salvage.h"
#include "fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

namespace format = entry_format;

// The bytes of one output entry as they must appear in the input: all of
// it but the data and next offset fields.
struct EntryBytes {
  Bytes header;  // "<" name ">" fileSize cfValue
  Bytes rest;    // description and packed data
};

EntryBytes entryBytes(const Bytes& archive, const EntryRecord& record) {
  const auto start = static_cast<std::size_t>(record.descriptionOffset()) - format::kFixedBytes -
                     record.nameLength;
  const std::size_t offsetsAt = start + 2 + record.nameLength + format::kDataOffsetAt;
  return {Bytes(archive.begin() + static_cast<std::ptrdiff_t>(start),
                archive.begin() + static_cast<std::ptrdiff_t>(offsetsAt)),
          Bytes(archive.begin() + record.descriptionOffset(), archive.begin() + record.nextOffset)};
}

// Where the entry stands in the input at or after from; npos if nowhere.
std::size_t findIn(std::span<const std::uint8_t> input, std::size_t from, const EntryBytes& entry) {
  const std::size_t size = entry.header.size() + 8 + entry.rest.size();
  for (std::size_t at = from; at + size <= input.size(); ++at) {
    if (std::memcmp(input.data() + at, entry.header.data(), entry.header.size()) == 0 &&
        std::memcmp(input.data() + at + entry.header.size() + 8, entry.rest.data(),
                    entry.rest.size()) == 0)
      return at;
  }
  return std::string::npos;
}

// The entry decoded by the bit walk into a file: its size, and its CF
// value where one is stored.
void checkDecodes(ArchiveDirectory& directory, const EntryRecord& record) {
  std::vector<std::uint8_t> description;
  FUZZ_CHECK(directory.readDescription(record, description));
  HuffmanTree tree;
  FUZZ_CHECK(tree.parse(description));
  StreamDecoder decoder({.writeBufferWords = 4, .readBufferWords = 4}, DecodePath::bitWalk);
  decoder.attach(directory.archiveHandle());
  FUZZ_CHECK(decoder.setup(
      tree, true,
      {.dataOffset = record.dataOffset, .fileSize = record.fileSize, .storedCF = record.cfValue}));
  const std::string decodedPath = privatePath("decoded");
  FileHandle decoded = FileHandle::create(decodedPath);
  FUZZ_CHECK(decoder.extract(decoded) == DecodeVerdict::ok);
  const Bytes bytes = readAll(decoded);
  FUZZ_CHECK(bytes.size() == static_cast<std::size_t>(record.fileSize));
  if (record.cfValue != kCfNotComputed) {
    CfAccumulator cf;
    cf.reset();
    cf.fold(bytes);
    FUZZ_CHECK(cf.value() == record.cfValue);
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
  static const std::string damagedPath = privatePath("damaged.twk");
  static const std::string outputPath = privatePath("recovered.twk");
  const std::span<const std::uint8_t> input(data, size);
  writeFile(damagedPath, input);
  std::filesystem::remove(outputPath);

  const ExitStatus status = salvage({.damaged = damagedPath, .output = outputPath});
  FUZZ_CHECK(status != ExitStatus::usage);
  {
    FileHandle damaged = FileHandle::openReadOnly(damagedPath);
    FUZZ_CHECK(readAll(damaged) == Bytes(input.begin(), input.end()));
  }
  if (!std::filesystem::exists(outputPath)) {
    FUZZ_CHECK(status == ExitStatus::failure && size > 0);
    return 0;
  }
  FileHandle outputFile = FileHandle::openReadOnly(outputPath);
  const Bytes output = readAll(outputFile);
  ArchiveDirectory directory(outputPath);
  FUZZ_CHECK(!directory.headerCorrupted() && !directory.lastEntryTruncated());
  auto& entries = directory.entries();
  FUZZ_CHECK(entries.count() > 0 || size == 0);
  std::int64_t expectedStart = 0;
  std::size_t from = 0;
  std::size_t covered = 0;
  for (std::int32_t i = 0; i < entries.count(); ++i) {
    const EntryRecord& record = *entries.at(i);
    FUZZ_CHECK(record.descriptionOffset() - format::kFixedBytes -
                   static_cast<std::int64_t>(record.nameLength) ==
               expectedStart);
    expectedStart = record.nextOffset;
    const EntryBytes bytes = entryBytes(output, record);
    const std::size_t at = findIn(input, from, bytes);
    FUZZ_CHECK(at != std::string::npos);
    const std::size_t entrySize = bytes.header.size() + 8 + bytes.rest.size();
    from = at + entrySize;
    covered += entrySize;
    checkDecodes(directory, record);
  }
  FUZZ_CHECK(expectedStart == static_cast<std::int64_t>(output.size()));
  FUZZ_CHECK((status == ExitStatus::success) == (covered == size));
  return 0;
}
