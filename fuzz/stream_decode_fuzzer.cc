// A stored tree description and packed data of any bytes, with any file
// size and CF value, parsed and decoded in test and in extract mode. The
// decoder is held against a plain bit walk written here from the format's
// rules (one step per bit, a missing child keeps the walk in place, a node
// without a one child is a leaf): the bytes extracted, the verdicts of both
// modes and the bytes left in the output file after a fault must agree,
// for chunks short enough to be walked by table alone and long enough for
// the speculative lanes, with the data read on its own (test) and in the
// same reads as the description (extraction).
//
// Input: config byte, file size (4), CF value (4), description length (2),
// the description, then the packed data.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "codec/cf_value.h"
#include "codec/huffman_tree.h"
#include "codec/stream_decoder.h"
#include "fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

constexpr std::size_t kMaxDescription = 1000;
constexpr std::uint32_t kMaxSmallSize = 1 << 20;

struct Walk {
  Bytes produced;
  bool complete = false;  // fileSize bytes were produced before the data ran out
};

// Decoding ends at fileSize bytes or with the data, whichever comes first;
// a negative size is never reached.
Walk referenceWalk(const HuffmanTree& tree, std::span<const std::uint8_t> data,
                   std::int32_t fileSize) {
  Walk walk;
  if (fileSize == 0) {
    walk.complete = true;
    return walk;
  }
  std::int32_t current = tree.root();
  for (const std::uint8_t byte : data) {
    for (int bit = 0; bit < 8; ++bit) {
      const TreeNode& node = tree.node(current);
      const std::int32_t next = (byte >> bit & 1) != 0 ? node.oneChild : node.zeroChild;
      if (next >= 0) current = next;
      if (tree.node(current).oneChild < 0) {
        walk.produced.push_back(static_cast<std::uint8_t>(tree.node(current).symbol));
        current = tree.root();
        if (static_cast<std::int64_t>(walk.produced.size()) == fileSize) {
          walk.complete = true;
          return walk;
        }
      }
    }
  }
  return walk;
}

std::uint32_t cfOf(const Bytes& bytes) {
  CfAccumulator cf;
  cf.reset();
  cf.fold(bytes);
  return cf.value();
}

// Every parsed node links back to its parent and stays inside the pool.
void checkTreeShape(const HuffmanTree& tree) {
  if (tree.root() < 0) return;
  FUZZ_CHECK(tree.root() < HuffmanTree::kNodes);
  for (const TreeNode& node : tree.nodes()) {
    for (const std::int32_t child : {node.zeroChild, node.oneChild}) {
      FUZZ_CHECK(child >= -1 && child < HuffmanTree::kNodes);
    }
    // A one child is only ever announced after the zero child.
    if (node.oneChild >= 0) FUZZ_CHECK(node.zeroChild >= 0);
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
  static const std::string archivePath = privatePath("packed.twk");
  static const std::string outputPath = privatePath("extracted");

  InputReader input(data, size);
  const std::uint8_t config = input.byte();
  const std::int32_t writeWords = 4 + (config & 7) * 9;
  // Chunks from a few code words up to far more than the data: the larger
  // ones give the decoder room for its interleaved lanes.
  constexpr std::int32_t kReadWords[] = {4, 17, 130, 4096};
  const std::int32_t readWords = kReadWords[config >> 3 & 3];
  // The small ones a buffer at a time, for chunk boundaries everywhere; the
  // default batched as the program batches it.
  const std::size_t batchLimit = readWords == 4096 ? kBatchLimitBytes : 0;
  const std::uint32_t rawSize = input.le32();
  // Mostly sizes decoding can reach; sometimes the raw field of a damaged
  // header, negative or huge (decoding still ends with the data).
  const std::int32_t fileSize = (config & 0x20) != 0
                                    ? static_cast<std::int32_t>(rawSize)
                                    : static_cast<std::int32_t>(rawSize % (kMaxSmallSize + 1));
  const std::uint32_t rawCf = input.le32();
  const std::size_t descriptionLength = input.le16() % (kMaxDescription + 1);
  const auto description = input.take(descriptionLength);
  const auto packed = input.rest();
  // As in an entry, the data follows the description.
  writeFile(archivePath, std::span(description.data(), description.size() + packed.size()));
  const auto dataOffset = static_cast<std::int64_t>(description.size());

  HuffmanTree tree;
  const bool parsed = tree.parse(description);
  if (parsed) {
    checkTreeShape(tree);
  } else {
    FUZZ_CHECK(tree.root() == -1);
  }
  const bool usable = parsed && (tree.root() >= 0 || fileSize == 0);
  const Walk walk =
      usable && tree.root() >= 0 ? referenceWalk(tree, packed, fileSize) : Walk{{}, fileSize == 0};
  std::uint32_t storedCF = kCfNotComputed;
  switch (config >> 6) {
    case 0:
      break;
    case 1:
      storedCF = rawCf;
      break;
    default:
      storedCF = cfOf(walk.produced);
      break;
  }
  const bool cfMatches = cfOf(walk.produced) == storedCF;

  // One decoder per buffer configuration, reused from input to input as a
  // command reuses it from entry to entry.
  static std::map<std::pair<std::int32_t, std::int32_t>, std::unique_ptr<StreamDecoder>> decoders;
  std::unique_ptr<StreamDecoder>& cached = decoders[{writeWords, readWords}];
  if (!cached)
    cached = std::make_unique<StreamDecoder>(DecodeBuffers{.writeBufferWords = writeWords,
                                                           .readBufferWords = readWords,
                                                           .batchLimitBytes = batchLimit});
  StreamDecoder& decoder = *cached;
  FileHandle archive = FileHandle::openReadOnly(archivePath);
  FUZZ_CHECK(archive.isOpen());
  decoder.attach(archive);
  const PackedEntry entry{.dataOffset = dataOffset, .fileSize = fileSize, .storedCF = storedCF};
  FUZZ_CHECK(decoder.setup(tree, parsed, entry) == usable);
  if (!usable) return 0;

  const DecodeVerdict tested = decoder.test();
  if (fileSize == 0) {
    FUZZ_CHECK(tested == DecodeVerdict::ok);
  } else if (storedCF == kCfNotComputed) {
    FUZZ_CHECK(tested == DecodeVerdict::notTested);
  } else if (!walk.complete) {
    FUZZ_CHECK(tested == DecodeVerdict::dataEnded);
  } else {
    FUZZ_CHECK(tested == (cfMatches ? DecodeVerdict::ok : DecodeVerdict::cfMismatch));
  }

  // As a command reads an entry: the description through the decoder's
  // reads, so that the data's first bytes come from the same read.
  decoder.attach(archive);
  Bytes stored(description.size());
  FUZZ_CHECK(decoder.input().copy(0, stored));
  FUZZ_CHECK(std::ranges::equal(stored, description));
  FUZZ_CHECK(decoder.setup(tree, parsed, entry));
  FileHandle output = FileHandle::create(outputPath);
  FUZZ_CHECK(output.isOpen());
  const DecodeVerdict extracted = decoder.extract(output);
  const Bytes written = readAll(output);
  if (walk.complete) {
    const bool checked = storedCF != kCfNotComputed && fileSize != 0;
    FUZZ_CHECK(extracted ==
               (checked && !cfMatches ? DecodeVerdict::cfMismatch : DecodeVerdict::ok));
    FUZZ_CHECK(written == walk.produced);
  } else {
    FUZZ_CHECK(extracted == DecodeVerdict::dataEnded);
    // Only buffers that were full when a further byte arrived were written.
    const std::size_t capacity = static_cast<std::size_t>(writeWords) * 4;
    const std::size_t count = walk.produced.size();
    const std::size_t flushed = count == 0 ? 0 : (count - 1) / capacity * capacity;
    FUZZ_CHECK(written.size() == flushed);
    FUZZ_CHECK(std::equal(written.begin(), written.end(), walk.produced.begin()));
  }
  return 0;
}
