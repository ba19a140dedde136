#include "codec/stream_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "app/console.h"
#include "app/messages.h"
#include "codec/byte_order.h"
#include "codec/tree_walk.h"

namespace tarnwick {
namespace {

// Below this size building the table costs more than walking saves.
constexpr std::int32_t kTableMinFileSize = 2048;
constexpr std::size_t kPutBytes = 4;
constexpr std::uint32_t kTableBits = DecodeTable::kBits;

DecodeVerdict report(const char* text, DecodeVerdict verdict) {
  printText(text);
  noteFailure();
  return verdict;
}

}  // namespace

StreamDecoder::StreamDecoder(std::int32_t writeBufferWords, std::int32_t readBufferWords)
    : reader_(readBufferWords),
      outCapacity_(static_cast<std::size_t>(writeBufferWords) * 4),
      outBuffer_(outCapacity_ + kPutBytes) {}

bool StreamDecoder::setup(FileHandle& archive, const HuffmanTree& tree, bool treeParsed,
                          std::int32_t fileSize, std::uint32_t storedCF) {
  tree_ = &tree;
  fileSize_ = fileSize;
  storedCF_ = storedCF;
  if (!treeParsed || (tree.root() == -1 && fileSize != 0)) {
    printText(messages::kKernelFault);
    noteFailure();
    return false;
  }
  reader_.open(archive, "");
  useTable_ = fileSize >= kTableMinFileSize;
  if (useTable_) table_.build(tree);
  return true;
}

DecodeVerdict StreamDecoder::extract(FileHandle& output) {
  if (fileSize_ == 0) return DecodeVerdict::ok;
  const bool checkCf = storedCF_ != kCfNotComputed;
  switch (decode(&output, checkCf)) {
    case Outcome::complete:
      if (checkCf && cf_.value() != storedCF_)
        return report(messages::kExtractCfFailed, DecodeVerdict::cfMismatch);
      return DecodeVerdict::ok;
    case Outcome::dataEnded:
      return report(messages::kExtractDataEnded, DecodeVerdict::dataEnded);
    case Outcome::writeFailed:
      break;
  }
  printFatal(messages::kOutputWriteFailed);
  return DecodeVerdict::writeFailed;
}

DecodeVerdict StreamDecoder::test() {
  if (fileSize_ == 0) {
    printText(messages::kVerdictOk);
    return DecodeVerdict::ok;
  }
  if (storedCF_ == kCfNotComputed) {
    printText(messages::kTestNoCf);
    return DecodeVerdict::notTested;
  }
  // Without an output file nothing can fail to be written.
  if (decode(nullptr, true) == Outcome::dataEnded)
    return report(messages::kTestDataEnded, DecodeVerdict::dataEnded);
  if (cf_.value() != storedCF_) return report(messages::kTestCfFailed, DecodeVerdict::cfMismatch);
  printText(messages::kVerdictOk);
  return DecodeVerdict::ok;
}

// Chunks are read only while symbols are missing, exactly as the bit walk
// reads them, so a read error past the point where decoding ends is never
// met.
StreamDecoder::Outcome StreamDecoder::decode(FileHandle* output, bool foldCf) {
  output_ = output;
  foldCf_ = foldCf;
  cf_.reset();
  outFill_ = 0;
  node_ = tree_->root();
  // A negative size is never reached, as in the bit walk: decoding goes on
  // until the data ends.
  remaining_ = fileSize_ < 0 ? std::numeric_limits<std::int64_t>::max() : fileSize_;
  for (;;) {
    if (reader_.readChunk() == 0) return Outcome::dataEnded;
    const std::span<const std::uint8_t> chunk = reader_.chunk();
    reader_.resetFill();
    switch (decodeChunk(chunk)) {
      case ChunkOutcome::needMore:
        break;
      case ChunkOutcome::complete:
        return deliver(std::span(outBuffer_).first(outFill_)) ? Outcome::complete
                                                              : Outcome::writeFailed;
      case ChunkOutcome::writeFailed:
        return Outcome::writeFailed;
    }
  }
}

// The chunk's bits pass through a 64-bit window, next bit lowest. Bits
// above `available` are either 0 or already the right next bits (a refill
// loads whole words but counts only whole bytes), so ORing the next load in
// is safe. The table is used only at the root with kTableBits bits in
// hand; everything else goes one bit at a time.
StreamDecoder::ChunkOutcome StreamDecoder::decodeChunk(std::span<const std::uint8_t> chunk) {
  const TreeWalk walk(*tree_);
  const std::uint8_t* next = chunk.data();
  const std::uint8_t* const end = next + chunk.size();
  std::uint64_t window = 0;
  std::uint32_t available = 0;
  std::int32_t node = node_;
  const auto produce = [&](std::uint32_t symbols, std::uint32_t count) -> ChunkOutcome {
    if (!put(symbols, count)) return ChunkOutcome::writeFailed;
    remaining_ -= count;
    return remaining_ == 0 ? ChunkOutcome::complete : ChunkOutcome::needMore;
  };
  for (;;) {
    if (end - next >= 8) {
      window |= loadLe64(next) << available;
      next += (63 - available) / 8;
      available |= 56;
    } else {
      for (; available <= 56 && next != end; ++next, available += 8)
        window |= std::uint64_t{*next} << available;
    }
    if (available == 0) break;
    if (useTable_) {
      while (node == walk.root() && available >= kTableBits) {
        const DecodeEntry& entry = table_.lookup(window);
        window >>= entry.bits;
        available -= entry.bits;
        if (entry.count == 0) {
          node = entry.node;
          continue;
        }
        const auto count =
            static_cast<std::uint32_t>(std::min<std::int64_t>(entry.count, remaining_));
        const ChunkOutcome outcome = produce(entry.symbols, count);
        if (outcome != ChunkOutcome::needMore) return outcome;
      }
    }
    while (available > 0 && !(useTable_ && node == walk.root() && available >= kTableBits)) {
      node = walk.follow(node, window & 1);
      window >>= 1;
      --available;
      if (!walk.isLeaf(node)) continue;
      const ChunkOutcome outcome = produce(walk.symbol(node), 1);
      if (outcome != ChunkOutcome::needMore) return outcome;
      node = walk.root();
    }
  }
  node_ = node;
  return ChunkOutcome::needMore;
}

bool StreamDecoder::put(std::uint32_t symbols, std::uint32_t count) {
  storeLe32(outBuffer_.data() + outFill_, symbols);
  outFill_ += count;
  if (outFill_ <= outCapacity_) return true;
  if (!deliver(std::span(outBuffer_).first(outCapacity_))) return false;
  outFill_ -= outCapacity_;
  std::memmove(outBuffer_.data(), outBuffer_.data() + outCapacity_, outFill_);
  return true;
}

bool StreamDecoder::deliver(std::span<const std::uint8_t> bytes) {
  if (foldCf_) cf_.fold(bytes);
  return output_ == nullptr || output_->writeAll(bytes);
}

}  // namespace tarnwick
