#include "codec/stream_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "codec/tree_walk.h"
#include "common/console.h"
#include "common/messages.h"
#include "platform/byte_order.h"

namespace tarnwick {
namespace {

// Building the table costs about as much as walking 1 KiB of output.
constexpr std::int32_t kTableMinFileSize = 1024;
constexpr std::size_t kPutBytes = 4;
constexpr std::uint32_t kTableBits = DecodeTable::kBits;
constexpr std::int64_t kMaxSymbols = DecodeTable::kMaxSymbols;
// Look-ups per refill of the window, and the most bytes they produce.
constexpr std::size_t kRun = 5;
constexpr std::size_t kRunBytes = kRun * DecodeTable::kMaxSymbols;
static_assert(kRun * kTableBits <= 56, "a refill must cover a whole run of look-ups");

// A chunk's bits, next bit lowest, in a 64-bit window. Bits above
// available() are either 0 or already the right next bits (a refill loads
// whole words but counts only whole bytes), so ORing the next load in is
// safe.
class BitWindow final {
 public:
  explicit BitWindow(std::span<const std::uint8_t> chunk)
      : next_(chunk.data()), end_(chunk.data() + chunk.size()) {}

  // Tops the window up to at least 56 bits, or to what the chunk has left.
  void refill() {
    if (wordLeft()) {
      window_ |= loadLe64(next_) << available_;
      next_ += (63 - available_) / 8;
      available_ |= 56;
      return;
    }
    for (; available_ <= 56 && next_ != end_; ++next_, available_ += 8)
      window_ |= std::uint64_t{*next_} << available_;
  }
  std::uint64_t peek() const { return window_; }
  void consume(std::uint32_t count) {
    window_ >>= count;
    available_ -= count;
  }
  std::uint32_t available() const { return available_; }
  bool chunkLeft() const { return next_ != end_; }
  bool wordLeft() const { return end_ - next_ >= 8; }

 private:
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t window_ = 0;
  std::uint32_t available_ = 0;
};

DecodeVerdict report(const char* text, DecodeVerdict verdict) {
  printText(text);
  return verdict;
}

}  // namespace

ExitStatus statusOf(DecodeVerdict verdict) {
  const bool good = verdict == DecodeVerdict::ok || verdict == DecodeVerdict::notTested;
  return good ? ExitStatus::success : ExitStatus::failure;
}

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
  (void)printFatal(messages::kOutputWriteFailed);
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

// The decoding loop keeps all its state in locals: the output buffer is
// written through a byte pointer, which could alias any member.
//
// The table is used at the root with kTableBits bits in hand and more than
// a look-up's worth of symbols still to produce; everything else goes one
// bit at a time, and the last bits of a chunk are walked before the next
// chunk is read, as the bit walk would. Look-ups that can neither fill the
// output buffer nor reach the file size run in a loop of their own with a
// single bound check.
StreamDecoder::ChunkOutcome StreamDecoder::decodeChunk(std::span<const std::uint8_t> chunk) {
  const TreeWalk walk(*tree_);
  const std::int32_t root = walk.root();
  const bool useTable = useTable_;
  BitWindow bits(chunk);
  std::int32_t node = node_;
  std::int64_t remaining = remaining_;
  std::uint8_t* const out = outBuffer_.data();
  const std::size_t capacity = outCapacity_;
  std::size_t fill = outFill_;
  // Appends count (1 ... 4) symbols, the first in the low byte; writes out
  // a full buffer when a further byte arrives.
  const auto put = [&](std::uint32_t symbols, std::uint32_t count) {
    storeLe32(out + fill, symbols);
    fill += count;
    remaining -= count;
    return fill <= capacity || spill(fill);
  };
  const auto tableApplies = [&] {
    return useTable && node == root && bits.available() >= kTableBits && remaining > kMaxSymbols;
  };
  // Look-ups in runs of kRun per refill, with one bound check per run: the
  // chunk still has a whole word, and neither the output buffer nor the
  // file size is within reach of a run.
  const auto runTable = [&] {
    if (capacity <= kRunBytes || remaining <= static_cast<std::int64_t>(kRunBytes)) return;
    const std::size_t start = fill;
    const std::size_t last =
        std::min(capacity - kRunBytes, start + static_cast<std::size_t>(remaining) - kRunBytes - 1);
    const auto lookUp = [&] {
      const DecodeEntry entry = table_.lookup(bits.peek());
      bits.consume(entry.bits);
      storeLe32(out + fill, entry.symbols);
      fill += entry.count;
      if (entry.count == 0) node = entry.node;
      return entry.count != 0;
    };
    while (fill <= last && bits.wordLeft()) {
      bits.refill();
      static_assert(kRun == 5, "one run is written out here");
      if (!(lookUp() && lookUp() && lookUp() && lookUp() && lookUp())) break;
    }
    remaining -= static_cast<std::int64_t>(fill - start);
  };
  for (;;) {
    bits.refill();
    if (bits.available() == 0) break;
    if (tableApplies()) runTable();
    if (tableApplies()) {
      const DecodeEntry entry = table_.lookup(bits.peek());
      bits.consume(entry.bits);
      if (entry.count == 0) {
        node = entry.node;
      } else if (!put(entry.symbols, entry.count)) {
        return ChunkOutcome::writeFailed;
      }
      continue;
    }
    // Bit by bit until the table applies again, or until the window needs
    // a refill that the chunk can still give.
    while (bits.available() > 0 && !tableApplies() &&
           !(node == root && bits.available() < kTableBits && bits.chunkLeft())) {
      node = walk.follow(node, bits.peek() & 1);
      bits.consume(1);
      if (!walk.isLeaf(node)) continue;
      if (!put(walk.symbol(node), 1)) return ChunkOutcome::writeFailed;
      node = root;
      if (remaining == 0) {
        outFill_ = fill;
        return ChunkOutcome::complete;
      }
    }
  }
  node_ = node;
  remaining_ = remaining;
  outFill_ = fill;
  return ChunkOutcome::needMore;
}

bool StreamDecoder::spill(std::size_t& fill) {
  if (!deliver(std::span(outBuffer_).first(outCapacity_))) return false;
  fill -= outCapacity_;
  std::memmove(outBuffer_.data(), outBuffer_.data() + outCapacity_, fill);
  return true;
}

bool StreamDecoder::deliver(std::span<const std::uint8_t> bytes) {
  if (foldCf_) cf_.fold(bytes);
  return output_ == nullptr || output_->writeAll(bytes);
}

}  // namespace tarnwick
