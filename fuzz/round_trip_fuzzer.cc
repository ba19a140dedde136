// Arbitrary bytes stored as an entry the way "-add" stores a file (reader,
// tree, header writer, packer) and read back the way "-test" and
// "-extract" read it (scan, parse, decoder): the entry must lie exactly
// where its header says, test "...Ok!" and extract to the same bytes, with
// any buffer sizes.
//
// Input: config byte (buffer sizes, skipCF, and whether the file's bytes
// are repeated past 1 MB, where counting and packing go by pairs of
// bytes), then the file's bytes.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_directory.h"
#include "archive/entry_header_writer.h"
#include "codec/bit_packer.h"
#include "codec/cf_value.h"
#include "codec/huffman_tree.h"
#include "codec/source_reader.h"
#include "codec/stream_decoder.h"
#include "fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

// The console text of what ran since the last call; standard output goes
// to a private file so that the verdict can be read back.
std::string takeConsoleText() {
  std::fflush(stdout);
  FileHandle file = FileHandle::openReadOnly(privatePath("stdout"));
  const Bytes bytes = readAll(file);
  FUZZ_CHECK(ftruncate(fileno(stdout), 0) == 0);
  std::rewind(stdout);
  return std::string(bytes.begin(), bytes.end());
}

// bytes again and again until there are at least size of them.
Bytes repeatedPast(std::span<const std::uint8_t> bytes, std::int64_t size) {
  Bytes out;
  while (static_cast<std::int64_t>(out.size()) < size)
    out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// The first pass of an add; returns the bytes counted.
std::int64_t firstPass(SourceReader& reader, bool skipCF) {
  std::int64_t counted = 0;
  while ((skipCF ? reader.readCounting() : reader.readCountingCF()) != 0) {
    counted += reader.filled();
    reader.resetFill();
  }
  if (skipCF) reader.setCfValue(kCfNotComputed);
  return counted;
}

}  // namespace
}  // namespace tarnwick::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen(tarnwick::fuzz::privatePath("stdout").c_str(), "w", stdout) == nullptr)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  using namespace tarnwick::fuzz;
  static const std::string sourcePath = privatePath("source");
  static const std::string archivePath = privatePath("trip.twk");
  static const std::string outputPath = privatePath("extracted");

  InputReader input(data, size);
  const std::uint8_t config = input.byte();
  const std::int32_t readWords = 4 + (config & 7) * 11;
  const std::int32_t writeWords = 4 + (config >> 3 & 7) * 11;
  const bool skipCF = (config & 0x40) != 0;
  const bool repeated = (config & 0x80) != 0 && !input.rest().empty();
  const Bytes large =
      repeated ? repeatedPast(input.rest(), SourceReader::kPairCountMinFileSize) : Bytes{};
  const std::span<const std::uint8_t> content = repeated ? std::span(large) : input.rest();
  const auto fileSize = static_cast<std::int32_t>(content.size());
  writeFile(sourcePath, content);

  // Store.
  SourceReader reader(readWords);
  reader.open(FileHandle::openReadOnly(sourcePath), "f");
  FUZZ_CHECK(reader.fileSize() == fileSize);
  FUZZ_CHECK(firstPass(reader, skipCF) == fileSize);
  std::int64_t counted = 0;
  for (const std::int32_t n : reader.frequency())
    counted += n;
  FUZZ_CHECK(counted == fileSize);
  CfAccumulator cf;
  cf.reset();
  cf.fold(content);
  FUZZ_CHECK(reader.cfValue() == (skipCF ? kCfNotComputed : cf.value()));

  HuffmanTree tree;
  tree.build(reader.frequency());
  const std::int64_t packedLength = BitPacker::packedLength(reader.frequency(), tree);
  {
    FileHandle archive = FileHandle::create(archivePath);
    EntryHeaderWriter header(archive);
    BitPacker packer(archive, writeWords);
    FUZZ_CHECK(header.writeHeader(0, "f", fileSize, reader.cfValue(), tree.description().bytes(),
                                  packedLength));
    FUZZ_CHECK(packer.encode(reader, tree, packedLength) == PackResult::packed);
    FUZZ_CHECK(archive.close());
  }
  (void)takeConsoleText();

  // Read back.
  ArchiveDirectory directory(archivePath);
  FUZZ_CHECK(directory.entries().count() == 1);
  const EntryRecord& record = *directory.entries().at(0);
  FUZZ_CHECK(record.name() == "f");
  FUZZ_CHECK(record.fileSize == fileSize);
  FUZZ_CHECK(record.cfValue == reader.cfValue());
  FUZZ_CHECK(record.descriptionLength == tree.description().byteLength());
  FUZZ_CHECK(record.nextOffset - record.dataOffset == packedLength);
  FUZZ_CHECK(record.nextOffset == directory.archiveLength());

  HuffmanTree parsed;
  StreamDecoder decoder({.writeBufferWords = writeWords, .readBufferWords = readWords});
  decoder.attach(directory.archiveHandle());
  FUZZ_CHECK(directory.testEntry("f", decoder, parsed) == ExitStatus::success);
  const std::string verdict = takeConsoleText();
  if (skipCF && fileSize > 0) {
    FUZZ_CHECK(verdict ==
               "\nTesting: [f]\n|=> [Warring!] No sense in testing file:\n       CF was skipped "
               "while adding file!");
  } else {
    FUZZ_CHECK(verdict == "\nTesting: [f]...Ok!");
  }

  std::vector<std::uint8_t> description;
  FUZZ_CHECK(directory.readDescription(record, description));
  FUZZ_CHECK(std::ranges::equal(description, tree.description().bytes()));
  FUZZ_CHECK(parsed.parse(description));
  // The description's read moved the archive behind the decoder's back.
  decoder.attach(directory.archiveHandle());
  FUZZ_CHECK(decoder.setup(
      parsed, true,
      {.dataOffset = record.dataOffset, .fileSize = fileSize, .storedCF = record.cfValue}));
  FileHandle output = FileHandle::create(outputPath);
  FUZZ_CHECK(decoder.extract(output) == DecodeVerdict::ok);
  const Bytes extracted = readAll(output);
  FUZZ_CHECK(std::equal(extracted.begin(), extracted.end(), content.begin(), content.end()));
  FUZZ_CHECK(takeConsoleText().empty());
  return 0;
}
