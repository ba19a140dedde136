#include "codec/stream_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "codec/tree_walk.h"
#include "common/console.h"
#include "common/messages.h"
#include "common/progress.h"
#include "platform/byte_order.h"

namespace tarnwick {
namespace {

// Below this size the bit walk is cheaper than building any table; below
// kManySymbolsMinFileSize a table of at most two symbols per entry is (its
// build costs less than the look-ups it saves over one of several
// symbols, and its second symbols halve the look-ups of one).
constexpr std::int32_t kTableMinFileSize = 64;
constexpr std::int32_t kManySymbolsMinFileSize = 8192;
constexpr std::uint32_t kTwoSymbolTableBits = 10;
// Lanes run only with this many symbols still to produce, over the bits
// the symbols still to produce are expected to take: the table's mean code
// word length and an eighth more, at most kLaneBitsPerSymbol bits (more is
// decoded past the end of the entry for nothing; less leaves the rest to
// the table).
constexpr std::int64_t kLanesMinSymbols = 1024;
constexpr std::uint64_t kLaneBitsPerSymbol = 8;
constexpr std::uint64_t kLaneBitsScale = DecodeTable::kMeanBitsScale;
constexpr std::size_t kPutBytes = 4;
// The shortest lane segment whose CF value is folded where it lies.
constexpr std::size_t kFoldAloneBytes = 4096;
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
// folded in when it is to be checked), or only into the CF value, which
// sees the bytes in their order whatever pieces they come in (kFoldsOnly).
class FileSink final {
 public:
  static constexpr bool kFoldsOnly = false;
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
  static constexpr bool kFoldsOnly = true;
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

StreamDecoder::StreamDecoder(DecodeBuffers buffers, DecodePath path)
    : path_(path),
      input_(batchedBufferBytes(buffers.readBufferWords, buffers.batchLimitBytes)),
      outUnit_(static_cast<std::size_t>(buffers.writeBufferWords) * 4),
      outCapacity_(batchedBufferBytes(buffers.writeBufferWords, buffers.batchLimitBytes)),
      outBuffer_(outCapacity_ + kPutBytes) {}

bool StreamDecoder::setup(const HuffmanTree& tree, bool treeParsed, const PackedEntry& entry) {
  const std::int32_t fileSize = entry.fileSize;
  tree_ = &tree;
  fileSize_ = fileSize;
  storedCF_ = entry.storedCF;
  packedLength_ = entry.packedLength;
  if (!treeParsed || (tree.root() == -1 && fileSize != 0)) {
    printText(messages::kKernelFault);
    return false;
  }
  // Data is read until every symbol is out, so the archive's length is not
  // needed.
  input_.moveTo(entry.dataOffset);
  // A negative size decodes until the data ends, so the table repays itself.
  const bool large = fileSize < 0 || fileSize >= kManySymbolsMinFileSize;
  useTable_ = path_ != DecodePath::bitWalk && (large || fileSize >= kTableMinFileSize);
  if (useTable_ && large) table_.build(tree, DecodeTable::kMaxBits, DecodeTable::Kind::manySymbols);
  if (useTable_ && !large) table_.build(tree, kTwoSymbolTableBits, DecodeTable::Kind::twoSymbols);
  useLanes_ = useTable_ && path_ == DecodePath::fastest;
  if (useLanes_) {
    laneBitsPerSymbol_ =
        std::min(kLaneBitsPerSymbol * kLaneBitsScale, std::uint64_t{table_.meanCodeBits()} * 9 / 8);
  }
  lanes_.startEntry();
  inputLimit_ = -1;
  bitsUsed_ = 0;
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

DecodeVerdict StreamDecoder::check() {
  if (fileSize_ == 0) {
    cf_.reset();
    bitsUsed_ = 0;
  } else {
    CheckSink sink(cf_);
    if (decode(sink) == Outcome::dataEnded) return DecodeVerdict::dataEnded;
  }
  if (storedCF_ == kCfNotComputed) return DecodeVerdict::notTested;
  return cf_.value() == storedCF_ ? DecodeVerdict::ok : DecodeVerdict::cfMismatch;
}

// A further chunk is asked for only while symbols are missing, so a read
// error past the last read that decoding needs is never met.
template <class Sink>
StreamDecoder::Outcome StreamDecoder::decode(Sink& sink) {
  cf_.reset();
  outFill_ = 0;
  node_ = tree_->root();
  // A negative size is never reached, as in the bit walk: decoding goes on
  // until the data ends.
  remaining_ = fileSize_ < 0 ? std::numeric_limits<std::int64_t>::max() : fileSize_;
  inputRead_ = 0;
  for (;;) {
    if (inputLimit_ >= 0 && inputRead_ >= inputLimit_) return dataEnded(sink);
    std::span<const std::uint8_t> chunk = input_.next();
    if (chunk.empty()) return dataEnded(sink);
    if (inputLimit_ >= 0 && static_cast<std::int64_t>(chunk.size()) > inputLimit_ - inputRead_)
      chunk = chunk.first(static_cast<std::size_t>(inputLimit_ - inputRead_));
    // Only the bytes this entry may use count as its progress: a read also
    // serves the entries that follow, and a limited decode never looks
    // past its limit.
    noteProgress(static_cast<std::int64_t>(chunk.size()));
    lanes_.startChunk();
    const ChunkOutcome outcome = ChunkRun<Sink>(*this, sink, chunk).run();
    inputRead_ += static_cast<std::int64_t>(chunk.size());
    switch (outcome) {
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

// One chunk of packed data, decoded in named steps from where the decode
// stands (node, remaining, fill) until the chunk is used up, the file size
// is reached or a write fails:
//
//   lane run    at the root with a long stretch of the chunk ahead, the
//               lanes decode it and their exact output is appended;
//   table run   at the root with a look-up's worth of bits in hand and more
//               than a look-up's worth of symbols still to produce, one
//               look-up, or many in a loop of their own while neither the
//               output buffer nor the file size is in reach;
//   bit steps   everything else, one stored bit at a time: the rest of a
//               code word longer than a look-up, damaged trees, and the
//               last bits of the chunk, which are walked before the next
//               chunk is read, as the bit walk would.
template <class Sink>
class StreamDecoder::ChunkRun final {
 public:
  ChunkRun(StreamDecoder& decoder, Sink& sink, std::span<const std::uint8_t> chunk)
      : decoder_(decoder),
        sink_(sink),
        chunk_(chunk),
        walk_(*decoder.tree_),
        bits_(chunk),
        out_(decoder.outBuffer_.data()),
        capacity_(decoder.outCapacity_),
        node_(decoder.node_),
        remaining_(decoder.remaining_),
        fill_(decoder.outFill_),
        useLanes_(decoder.useLanes_) {}

  ChunkOutcome run() {
    ChunkOutcome outcome = ChunkOutcome::needMore;
    while (outcome == ChunkOutcome::needMore) {
      bits_.refill();
      if (bits_.available() == 0) break;
      if (lanesApply()) {
        outcome = laneRun();
        continue;
      }
      if (tableApplies()) tableRun();
      outcome = tableApplies() ? tableStep() : bitSteps();
    }
    decoder_.node_ = node_;
    decoder_.remaining_ = remaining_;
    decoder_.outFill_ = fill_;
    return outcome;
  }

 private:
  bool tableApplies() const {
    return decoder_.useTable_ && node_ == walk_.root() &&
           bits_.available() >= decoder_.table_.bits() && remaining_ > kMaxSymbols;
  }

  // Look-ups in runs of kRun per refill, with one bound check per run: the
  // chunk still has a whole word, and neither the output buffer nor the
  // file size is within reach of a run. Stops early at a long code word.
  // In locals: the output stores could alias any member.
  void tableRun() {
    if (capacity_ <= kRunBytes || remaining_ <= static_cast<std::int64_t>(kRunBytes)) return;
    std::uint8_t* const out = out_;
    const DecodeEntry* const entries = decoder_.table_.entries();
    const std::uint64_t mask = decoder_.table_.mask();
    BitWindow bits = bits_;
    std::size_t fill = fill_;
    std::int32_t node = node_;
    const std::size_t last = std::min(capacity_ - kRunBytes,
                                      fill + static_cast<std::size_t>(remaining_) - kRunBytes - 1);
    const auto lookUp = [&] {
      const DecodeEntry entry = entries[bits.peek() & mask];
      bits.consume(entry.bits);
      storeLe32(out + fill, entry.symbols);
      fill += entry.count;
      if (entry.count == 0) {
        bits.consume(entry.firstBits);
        node = entry.node();
      }
      return entry.count != 0;
    };
    while (fill <= last && bits.wordLeft()) {
      bits.refill();
      static_assert(kRun == 5, "one run is written out here");
      if (!(lookUp() && lookUp() && lookUp() && lookUp() && lookUp())) break;
    }
    remaining_ -= static_cast<std::int64_t>(fill - fill_);
    fill_ = fill;
    node_ = node;
    bits_ = bits;
  }

  ChunkOutcome tableStep() {
    const DecodeEntry entry = decoder_.table_.lookup(bits_.peek());
    bits_.consume(entry.bits);
    if (entry.count == 0) {
      bits_.consume(entry.firstBits);
      node_ = entry.node();
      return ChunkOutcome::needMore;
    }
    return put(entry.symbols, entry.count) ? ChunkOutcome::needMore : ChunkOutcome::writeFailed;
  }

  // Bit by bit until the table applies again, or until the window needs a
  // refill that the chunk can still give.
  ChunkOutcome bitSteps() {
    const std::int32_t root = walk_.root();
    while (bits_.available() > 0 && !tableApplies() &&
           !(node_ == root && bits_.available() < decoder_.table_.bits() && bits_.chunkLeft())) {
      node_ = walk_.follow(node_, bits_.peek() & 1);
      bits_.consume(1);
      if (!walk_.isLeaf(node_)) continue;
      if (!put(walk_.symbol(node_), 1)) return ChunkOutcome::writeFailed;
      node_ = root;
      if (remaining_ == 0) {
        decoder_.bitsUsed_ = decoder_.inputRead_ * 8 + static_cast<std::int64_t>(bits_.position());
        return ChunkOutcome::complete;
      }
    }
    return ChunkOutcome::needMore;
  }

  // Lanes only where they can cover a worthwhile stretch, for as long as
  // they join often enough, and not again in this chunk once a stretch
  // came back short.
  bool lanesApply() const {
    return useLanes_ && decoder_.lanes_.inUse() && node_ == walk_.root() &&
           remaining_ >= kLanesMinSymbols &&
           InterleavedLanes::worthwhile(chunk_.size(), bits_.position(), laneBits());
  }

  // As far as the symbols still to produce are expected to reach, and no
  // further than the entry's packed data, where its length is known: past
  // it, an intact entry has nothing left to decode. remaining is huge for a
  // negative size: keep the product in range.
  std::uint64_t laneBits() const {
    const std::uint64_t expected =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(remaining_), std::uint64_t{1} << 40) *
        decoder_.laneBitsPerSymbol_ / kLaneBitsScale;
    if (decoder_.packedLength_ < 0) return expected;
    const std::int64_t packedBits = (decoder_.packedLength_ - decoder_.inputRead_) * 8 -
                                    static_cast<std::int64_t>(bits_.position());
    return std::min(expected, static_cast<std::uint64_t>(std::max<std::int64_t>(packedBits, 0)));
  }

  // The lanes' output, cut at the file size.
  ChunkOutcome laneRun() {
    const std::uint64_t startBit = bits_.position();
    const InterleavedLanes::Result result =
        decoder_.lanes_.decode(chunk_, startBit, laneBits(), decoder_.table_, walk_);
    if (result.endBit < startBit + InterleavedLanes::kMinStretchBits) useLanes_ = false;
    for (std::size_t i = 0; i < result.segmentCount; ++i) {
      std::span<const std::uint8_t> segment = result.segments[i];
      if (static_cast<std::int64_t>(segment.size()) >= remaining_)
        segment = segment.first(static_cast<std::size_t>(remaining_));
      if (!decoder_.append(sink_, segment, fill_)) return ChunkOutcome::writeFailed;
      remaining_ -= static_cast<std::int64_t>(segment.size());
      if (remaining_ == 0) {
        // Where the last symbol ended inside the stretch is not known.
        decoder_.bitsUsed_ = -1;
        return ChunkOutcome::complete;
      }
    }
    bits_.moveTo(result.endBit);
    return ChunkOutcome::needMore;
  }

  // Appends count (1 ... 4) symbols, the first in the low byte; writes out
  // a full buffer when a further byte arrives.
  bool put(std::uint32_t symbols, std::uint32_t count) {
    storeLe32(out_ + fill_, symbols);
    fill_ += count;
    remaining_ -= count;
    return fill_ <= capacity_ || decoder_.spill(sink_, fill_);
  }

  StreamDecoder& decoder_;
  Sink& sink_;
  const std::span<const std::uint8_t> chunk_;
  const TreeWalk walk_;
  BitWindow bits_;
  std::uint8_t* const out_;
  const std::size_t capacity_;
  std::int32_t node_;
  std::int64_t remaining_;
  std::size_t fill_;
  bool useLanes_;
};

// Where only the CF value sees the bytes, what the buffer holds and then a
// long segment are folded, in their order, and the segment is not copied.
// Short segments are copied all the same: a fold of its own costs a short
// one more than its copy.
template <class Sink>
bool StreamDecoder::append(Sink& sink, std::span<const std::uint8_t> bytes, std::size_t& fill) {
  if constexpr (Sink::kFoldsOnly) {
    if (bytes.size() >= kFoldAloneBytes) {
      if (!sink.deliver(std::span(outBuffer_).first(fill))) return false;
      fill = 0;
      return sink.deliver(bytes);
    }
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
StreamDecoder::Outcome StreamDecoder::dataEnded(Sink& sink) {
  const std::size_t followed = outFill_ == 0 ? 0 : (outFill_ - 1) / outUnit_ * outUnit_;
  return sink.deliver(std::span(outBuffer_).first(followed)) ? Outcome::dataEnded
                                                             : Outcome::writeFailed;
}

template <class Sink>
bool StreamDecoder::spill(Sink& sink, std::size_t& fill) {
  if (!sink.deliver(std::span(outBuffer_).first(outCapacity_))) return false;
  fill -= outCapacity_;
  std::memmove(outBuffer_.data(), outBuffer_.data() + outCapacity_, fill);
  return true;
}

}  // namespace tarnwick
