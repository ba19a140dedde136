// Runs the codec's file-based stages on in-memory inputs inside the
// current (temporary) directory: packing a source file into an archive
// file, and decoding packed data stored after a few bytes of other content
// while capturing what is printed. The verdict texts are spelled out here
// on purpose, independently of the program's own message table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "codec/bit_packer.h"
#include "codec/huffman_tree.h"
#include "codec/source_reader.h"
#include "codec/stream_decoder.h"
#include "platform/file_handle.h"
#include "reference_codec.h"
#include "support/files.h"

namespace tarnwick::test {

inline constexpr char kKernelFaultText[] =
    "|=> [Fatal Error] Kernel fault: File fatally currupted!";
inline constexpr char kOkText[] = "...Ok!";
inline constexpr char kExtractCfText[] =
    "\n|=> [Warning!] CF check failed!\n       Errors were detected while extracting!";
inline constexpr char kExtractEndedText[] =
    "\n|=> Unexpected decoding fault:\n       File probably damaged or unexpected end of archive!";
inline constexpr char kTestNoCfText[] =
    "\n|=> [Warring!] No sense in testing file:\n       CF was skipped while adding file!";
inline constexpr char kTestCfText[] =
    "\n|=> [Warning!] CF check failed!\n       Errors were detected while testing.";
inline constexpr char kTestEndedText[] =
    "\n|=> [Error!] Unexpected decoding fault:\n       File probably damaged or unexpected end of "
    "archive!";
inline constexpr char kFileErrorText[] = "Unexpected file error!";

struct PackRun {
  PackResult result;
  Bytes archive;
};

// The first pass of an add: counts (and folds) the whole file.
inline void countWholeFile(SourceReader& reader, bool foldCf) {
  while ((foldCf ? reader.readCountingCF() : reader.readCounting()) != 0)
    reader.resetFill();
}

// Packs input (written to a source file) with the tree's codes, after a
// first pass over it as an add makes.
inline PackRun packFile(std::span<const std::uint8_t> input, const HuffmanTree& tree,
                        std::int32_t readBuffer, std::int32_t writeBuffer) {
  writeBytes("source", Bytes(input.begin(), input.end()));
  FileHandle archive = FileHandle::create("archive");
  SourceReader reader(readBuffer);
  reader.open(FileHandle::openReadOnly("source"), "source");
  countWholeFile(reader, true);
  BitPacker packer(archive, writeBuffer);
  const PackResult result =
      packer.encode(reader, tree, BitPacker::packedLength(reader.frequency(), tree));
  archive.close();
  return {result, readBytes("archive")};
}

enum class Mode { extract, test };

struct DecodeRun {
  bool setupOk;
  DecodeVerdict verdict;
  Bytes output;
  std::string printed;
};

struct DecodeCase {
  std::span<const std::uint8_t> packed;
  std::int32_t fileSize;
  std::uint32_t storedCF;
  Mode mode;
  std::int32_t writeBuffer = 4096;
  std::int32_t readBuffer = 4096;
  DecodePath path = DecodePath::fastest;
  // What the decoder is told of the packed length (-1: nothing); the
  // result must not depend on it.
  std::int64_t packedLength = -1;
  // At most one buffer per read and write unless told otherwise, so that
  // the small buffers put chunk boundaries everywhere.
  std::size_t batchLimitBytes = 0;
};

// Bytes of another entry stored before the packed data.
inline constexpr std::uint8_t kLeadingBytes[] = {'<', 'x', '>', 0x5A, 0xA5, 0xFF, 0x00};

inline DecodeRun decodeFile(const HuffmanTree& tree, bool treeParsed, const DecodeCase& c) {
  Bytes stored(std::begin(kLeadingBytes), std::end(kLeadingBytes));
  stored.insert(stored.end(), c.packed.begin(), c.packed.end());
  writeBytes("entry", stored);
  FileHandle archive = FileHandle::openReadOnly("entry");
  StreamDecoder decoder({.writeBufferWords = c.writeBuffer,
                         .readBufferWords = c.readBuffer,
                         .batchLimitBytes = c.batchLimitBytes},
                        c.path);
  decoder.attach(archive);
  DecodeRun run{false, DecodeVerdict::ok, {}, {}};
  testing::internal::CaptureStdout();
  run.setupOk = decoder.setup(tree, treeParsed,
                              {.dataOffset = std::size(kLeadingBytes),
                               .fileSize = c.fileSize,
                               .storedCF = c.storedCF,
                               .packedLength = c.packedLength});
  if (run.setupOk) {
    if (c.mode == Mode::extract) {
      FileHandle output = FileHandle::create("output");
      run.verdict = decoder.extract(output);
      output.close();
      run.output = readBytes("output");
    } else {
      run.verdict = decoder.test();
    }
  }
  run.printed = testing::internal::GetCapturedStdout();
  return run;
}

// What the bit walk's result makes the decoder print and return.
struct Expected {
  DecodeVerdict verdict;
  std::string printed;
};

inline Expected expectedFrom(const ReferenceDecode& walk, const DecodeCase& c) {
  const bool cfStored = c.storedCF != 0xFFFFFFFF;
  if (c.mode == Mode::extract) {
    if (c.fileSize == 0) return {DecodeVerdict::ok, ""};
    if (!walk.complete) return {DecodeVerdict::dataEnded, kExtractEndedText};
    if (cfStored && walk.cf != c.storedCF) return {DecodeVerdict::cfMismatch, kExtractCfText};
    return {DecodeVerdict::ok, ""};
  }
  if (c.fileSize == 0) return {DecodeVerdict::ok, kOkText};
  if (!cfStored) return {DecodeVerdict::notTested, kTestNoCfText};
  if (!walk.complete) return {DecodeVerdict::dataEnded, kTestEndedText};
  if (walk.cf != c.storedCF) return {DecodeVerdict::cfMismatch, kTestCfText};
  return {DecodeVerdict::ok, kOkText};
}

// Decodes c with the product and checks verdict, text and output bytes
// against the bit walk.
inline void expectSameAsWalk(const HuffmanTree& tree, const DecodeCase& c) {
  const ReferenceDecode walk =
      referenceWalk(tree, c.packed, c.fileSize, static_cast<std::size_t>(c.writeBuffer) * 4);
  const Expected expected = expectedFrom(walk, c);
  const DecodeRun run = decodeFile(tree, true, c);
  ASSERT_TRUE(run.setupOk);
  EXPECT_EQ(run.verdict, expected.verdict);
  EXPECT_EQ(run.printed, expected.printed);
  if (c.mode == Mode::extract) {
    EXPECT_EQ(run.output, walk.written);
  }
}

}  // namespace tarnwick::test
