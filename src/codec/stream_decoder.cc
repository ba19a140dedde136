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

// Below this size the bit walk is cheaper than building any table; below
// kManySymbolsMinFileSize a table of one symbol per entry is (its build
// costs less than the look-ups it saves over one of several symbols).
constexpr std::int32_t kTableMinFileSize = 64;
constexpr std::int32_t kManySymbolsMinFileSize = 8192;
constexpr std::uint32_t kOneSymbolTableBits = 10;
// Lanes run only with this many symbols still to produce, over at most
// kLaneBitsPerSymbol bits per symbol still to produce (more is decoded
// past the end of the entry for nothing).
constexpr std::int64_t kLanesMinSymbols = 2048;
constexpr std::uint64_t kLaneBitsPerSymbol = 8;
// Lanes stay in use for an entry while at least this share (in 1/16) of
// their joins succeed, judged after kLaneJoinsJudged joins.
constexpr std::size_t kLaneJoinsJudged = 16;
constexpr std::size_t kLaneJoinShare = 14;
constexpr std::size_t kPutBytes = 4;
constexpr std::int64_t kMaxSymbols = DecodeTable::kMaxSymbols;
// Look-ups per refill of the window, and the most bytes they produce.
constexpr std::size_t kRun = 5;
constexpr std::size_t kRunBytes = kRun * DecodeTable::kMaxSymbols;
static_assert(kRun * DecodeTable::kMaxBits <= 56, "a refill must cover a whole run of look-ups");

// A chunk's bits, next bit lowest, in a 64-bit window. Bits above
// available() are either 0 or already the right next bits (a refill loads
// whole words but counts only whole bytes), so ORing the next load in is
// safe.
class BitWindow final {
 public:
  explicit BitWindow(std::span<const std::uint8_t> chunk)
      : begin_(chunk.data()), next_(chunk.data()), end_(chunk.data() + chunk.size()) {}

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
  // Index in the chunk of the next bit, and a jump forward to a bit.
  std::uint64_t position() const {
    return static_cast<std::uint64_t>(next_ - begin_) * 8 - available_;
  }
  void moveTo(std::uint64_t bit) {
    next_ = begin_ + bit / 8;
    window_ = 0;
    available_ = 0;
    refill();
    consume(static_cast<std::uint32_t>(bit % 8));
  }

 private:
  const std::uint8_t* begin_;
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t window_ = 0;
  std::uint32_t available_ = 0;
};

// Where full output buffers go: into the output file (with the CF value
// folded in when it is to be checked), or only into the CF value.
class FileSink final {
 public:
  static constexpr bool kWrites = true;
  FileSink(FileHandle& file, CfAccumulator& cf, bool foldCf)
      : file_(file), cf_(cf), foldCf_(foldCf) {}
  [[nodiscard]] bool deliver(std::span<const std::uint8_t> bytes) {
    if (foldCf_) cf_.fold(bytes);
    return file_.writeAll(bytes);
  }

 private:
  FileHandle& file_;
  CfAccumulator& cf_;
  bool foldCf_;
};

class CheckSink final {
 public:
  static constexpr bool kWrites = false;
  explicit CheckSink(CfAccumulator& cf) : cf_(cf) {}
  [[nodiscard]] bool deliver(std::span<const std::uint8_t> bytes) {
    cf_.fold(bytes);
    return true;
  }

 private:
  CfAccumulator& cf_;
};

}  // namespace

ExitStatus statusOf(DecodeVerdict verdict) {
  const bool good = verdict == DecodeVerdict::ok || verdict == DecodeVerdict::notTested;
  return good ? ExitStatus::success : ExitStatus::failure;
}

StreamDecoder::StreamDecoder(std::int32_t writeBufferWords, std::int32_t readBufferWords,
                             DecodePath path)
    : path_(path),
      reader_(readBufferWords),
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
  // Chunks are read until every symbol is out, so the archive's length is
  // not needed (measuring it would cost two moves per entry).
  reader_.open(archive);
  // A negative size decodes until the data ends, so the table repays itself.
  const bool large = fileSize < 0 || fileSize >= kManySymbolsMinFileSize;
  useTable_ = path_ != DecodePath::bitWalk && (large || fileSize >= kTableMinFileSize);
  if (useTable_ && large) table_.build(tree, DecodeTable::kMaxBits, DecodeTable::Kind::manySymbols);
  if (useTable_ && !large) table_.build(tree, kOneSymbolTableBits, DecodeTable::Kind::oneSymbol);
  useLanes_ = useTable_ && path_ == DecodePath::fastest;
  joinsTried_ = 0;
  joinsMade_ = 0;
  return true;
}

DecodeVerdict StreamDecoder::extract(FileHandle& output) {
  if (fileSize_ == 0) return DecodeVerdict::ok;
  const bool checkCf = storedCF_ != kCfNotComputed;
  FileSink sink(output, cf_, checkCf);
  switch (decode(sink)) {
    case Outcome::complete:
      if (checkCf && cf_.value() != storedCF_) {
        printText(messages::kExtractCfFailed);
        return DecodeVerdict::cfMismatch;
      }
      return DecodeVerdict::ok;
    case Outcome::dataEnded:
      printText(messages::kExtractDataEnded);
      return DecodeVerdict::dataEnded;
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
  CheckSink sink(cf_);
  // Without an output file nothing can fail to be written.
  if (decode(sink) == Outcome::dataEnded) {
    printText(messages::kTestDataEnded);
    return DecodeVerdict::dataEnded;
  }
  if (cf_.value() != storedCF_) {
    printText(messages::kTestCfFailed);
    return DecodeVerdict::cfMismatch;
  }
  printText(messages::kVerdictOk);
  return DecodeVerdict::ok;
}

// Chunks are read only while symbols are missing, exactly as the bit walk
// reads them, so a read error past the point where decoding ends is never
// met.
template <class Sink>
StreamDecoder::Outcome StreamDecoder::decode(Sink& sink) {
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
    switch (decodeChunk(sink, chunk)) {
      case ChunkOutcome::needMore:
        break;
      case ChunkOutcome::complete:
        return sink.deliver(std::span(outBuffer_).first(outFill_)) ? Outcome::complete
                                                                   : Outcome::writeFailed;
      case ChunkOutcome::writeFailed:
        return Outcome::writeFailed;
    }
  }
}

// The decoding loop keeps all its state in locals: the output buffer is
// written through a byte pointer, which could alias any member.
//
// At the root with a long stretch of the chunk ahead, the lanes decode it
// and their output is appended. Otherwise the table is used at the root
// with a look-up's worth of bits in hand and more than a look-up's worth of
// symbols still to produce; everything else goes one bit at a time, and
// the last bits of a chunk are walked before the next chunk is read, as
// the bit walk would. Look-ups that can neither fill the output buffer nor
// reach the file size run in a loop of their own with a single bound
// check.
template <class Sink>
StreamDecoder::ChunkOutcome StreamDecoder::decodeChunk(Sink& sink,
                                                       std::span<const std::uint8_t> chunk) {
  const TreeWalk walk(*tree_);
  const std::int32_t root = walk.root();
  const bool useTable = useTable_;
  const std::uint32_t tableBits = table_.bits();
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
    return fill <= capacity || spill(sink, fill);
  };
  const auto tableApplies = [&] {
    return useTable && node == root && bits.available() >= tableBits && remaining > kMaxSymbols;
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
      if (entry.count == 0) node = entry.node();
      return entry.count != 0;
    };
    while (fill <= last && bits.wordLeft()) {
      bits.refill();
      static_assert(kRun == 5, "one run is written out here");
      if (!(lookUp() && lookUp() && lookUp() && lookUp() && lookUp())) break;
    }
    remaining -= static_cast<std::int64_t>(fill - start);
  };
  // Lanes only where they can cover a worthwhile stretch, and only for as
  // long as they join often enough.
  bool useLanes = useLanes_;
  // remaining is huge for a negative size: keep the product in range.
  const auto laneBits = [&] {
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(remaining), std::uint64_t{1} << 40) *
           kLaneBitsPerSymbol;
  };
  const auto lanesApply = [&] {
    return useLanes && node == root && remaining >= kLanesMinSymbols &&
           InterleavedLanes::worthwhile(chunk.size(), bits.position(), laneBits());
  };
  // The lanes' output, cut at the file size.
  const auto runLanes = [&] {
    const std::uint64_t startBit = bits.position();
    const InterleavedLanes::Result result =
        lanes_.decode(chunk, startBit, laneBits(), table_, walk);
    if (result.endBit < startBit + InterleavedLanes::kMinStretchBits) useLanes = false;
    joinsMade_ += result.segmentCount - 1;
    joinsTried_ += std::min(result.lanes - 1, result.segmentCount);
    if (joinsTried_ >= kLaneJoinsJudged && joinsMade_ * 16 < joinsTried_ * kLaneJoinShare)
      useLanes = useLanes_ = false;
    for (std::size_t i = 0; i < result.segmentCount; ++i) {
      std::span<const std::uint8_t> segment = result.segments[i];
      if (static_cast<std::int64_t>(segment.size()) >= remaining)
        segment = segment.first(static_cast<std::size_t>(remaining));
      if (!append(sink, segment, fill)) return ChunkOutcome::writeFailed;
      remaining -= static_cast<std::int64_t>(segment.size());
      if (remaining == 0) return ChunkOutcome::complete;
    }
    bits.moveTo(result.endBit);
    return ChunkOutcome::needMore;
  };
  for (;;) {
    bits.refill();
    if (bits.available() == 0) break;
    if (lanesApply()) {
      const ChunkOutcome outcome = runLanes();
      if (outcome == ChunkOutcome::needMore) continue;
      outFill_ = fill;
      return outcome;
    }
    if (tableApplies()) runTable();
    if (tableApplies()) {
      const DecodeEntry entry = table_.lookup(bits.peek());
      bits.consume(entry.bits);
      if (entry.count == 0) {
        node = entry.node();
      } else if (!put(entry.symbols, entry.count)) {
        return ChunkOutcome::writeFailed;
      }
      continue;
    }
    // Bit by bit until the table applies again, or until the window needs
    // a refill that the chunk can still give.
    while (bits.available() > 0 && !tableApplies() &&
           !(node == root && bits.available() < tableBits && bits.chunkLeft())) {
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

template <class Sink>
bool StreamDecoder::append(Sink& sink, std::span<const std::uint8_t> bytes, std::size_t& fill) {
  if constexpr (!Sink::kWrites) {
    // Only the CF value sees the bytes: no need to copy them first.
    const bool folded = sink.deliver(std::span(outBuffer_).first(fill)) && sink.deliver(bytes);
    fill = 0;
    return folded;
  }
  while (!bytes.empty()) {
    if (fill == outCapacity_) {
      if (!sink.deliver(std::span(outBuffer_).first(outCapacity_))) return false;
      fill = 0;
    }
    const std::size_t count = std::min(outCapacity_ - fill, bytes.size());
    std::memcpy(outBuffer_.data() + fill, bytes.data(), count);
    fill += count;
    bytes = bytes.subspan(count);
  }
  return true;
}

template <class Sink>
bool StreamDecoder::spill(Sink& sink, std::size_t& fill) {
  if (!sink.deliver(std::span(outBuffer_).first(outCapacity_))) return false;
  fill -= outCapacity_;
  std::memmove(outBuffer_.data(), outBuffer_.data() + outCapacity_, fill);
  return true;
}

}  // namespace tarnwick
