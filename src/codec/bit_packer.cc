// Packing keeps the pending bits in a 64-bit accumulator and stores all 64
// of them after every group of code words, moving on by the whole bytes
// completed. Four code words are first joined into one group with shifts
// that do not depend on the accumulator, so the only serial chain is one
// addition and one mask per four source bytes; groups of more than 56 bits
// (rare: long code words only) are placed one code word at a time.
#include "codec/bit_packer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/interruption.h"

namespace tarnwick {
namespace {

constexpr std::uint32_t kWordBits = 32;
// Bits the accumulator takes in at once: with at most 7 bits pending, the
// count stays below 64, so every shift is defined.
constexpr std::uint64_t kGroupBits = 56;
// A code word is never longer than a group: a Huffman code word of n bits
// needs a file of more than Fibonacci(n + 1) bytes, however ties are
// broken, and a file under 2 GiB gets code words of at most 45 bits.
constexpr std::uint64_t kMaxCodeBits = 45;
static_assert(kMaxCodeBits <= kGroupBits);
// Source bytes packed between two looks at the block; a piece packs into
// at most 8 bytes a byte.
constexpr std::size_t kPieceBytes = 4096;
// Building the pair table (65536 entries) costs about as much as packing
// 300 KB by pairs saves; it is built for files well above that.
constexpr std::int64_t kPairTableMinFileSize = std::int64_t{1} << 20;
constexpr std::size_t kPairs = std::size_t{1} << 16;
constexpr std::uint8_t kLongPair = 0xFF;
constexpr std::size_t kStoreBytes = 8;

void storeLe64(std::uint8_t* out, std::uint64_t value) {
  value = toLittleEndian(value);
  std::memcpy(out, &value, sizeof value);
}

}  // namespace

BitPacker::BitPacker(FileHandle& archive, std::int32_t writeBufferWords)
    : archive_(archive),
      blockBytes_(static_cast<std::size_t>(writeBufferWords) * 4),
      buffer_(blockBytes_ + kPieceBytes * kStoreBytes + 2 * kStoreBytes) {}

PackResult BitPacker::encode(SourceReader& reader, const HuffmanTree& tree,
                             std::int64_t expectedLength) {
  pending_ = 0;
  pendingBits_ = 0;
  out_ = 0;
  written_ = 0;
  prepareCodes(tree, reader.fileSize());
  reader.rewind();
  PackResult result = packAll(reader);
  if (result == PackResult::packed && (!reader.sameAsFirstPass() || written_ != expectedLength)) {
    result = PackResult::sourceChanged;
  }
  return result;
}

std::int64_t BitPacker::packedLength(const FrequencyTable& frequency, const HuffmanTree& tree) {
  std::int64_t bits = 0;
  for (std::size_t v = 0; v < frequency.size(); ++v)
    bits += std::int64_t{frequency[v]} * tree.code(static_cast<std::uint8_t>(v)).length;
  return storedLength(bits);
}

std::int64_t BitPacker::storedLength(std::int64_t bits) {
  const std::int64_t tailBits = bits % kWordBits;
  return bits / kWordBits * 4 + (tailBits != 0 ? tailBits / 8 + 1 : 0);
}

void BitPacker::prepareCodes(const HuffmanTree& tree, std::int64_t fileSize) {
  for (std::size_t v = 0; v < HuffmanTree::kLeaves; ++v) {
    const CodeWord& code = tree.code(static_cast<std::uint8_t>(v));
    const auto length = static_cast<std::uint64_t>(code.length);
    const std::uint64_t mask = (std::uint64_t{1} << length) - 1;
    codes_.bits[v] = code.bits & mask;
    assert(length <= kMaxCodeBits);
    codes_.lengths[v] = length;
  }
  byPairs_ = fileSize >= kPairTableMinFileSize;
  if (byPairs_) preparePairs();
}

void BitPacker::preparePairs() {
  pairs_.bits.resize(kPairs);
  pairs_.lengths.resize(kPairs);
  for (std::size_t second = 0; second < HuffmanTree::kLeaves; ++second) {
    for (std::size_t first = 0; first < HuffmanTree::kLeaves; ++first) {
      const std::size_t pair = first | second << 8;
      const std::uint64_t firstLength = codes_.lengths[first];
      const std::uint64_t length = firstLength + codes_.lengths[second];
      if (length > kGroupBits) {
        pairs_.bits[pair] = 0;
        pairs_.lengths[pair] = kLongPair;
        continue;
      }
      pairs_.bits[pair] = codes_.bits[first] | codes_.bits[second] << firstLength;
      pairs_.lengths[pair] = static_cast<std::uint8_t>(length);
    }
  }
}

PackResult BitPacker::packAll(SourceReader& reader) {
  std::int64_t remaining = std::max<std::int64_t>(reader.fileSize(), 0);
  while (remaining > 0) {
    if (terminationRequested()) return PackResult::interrupted;
    if (reader.readAgain() == 0) return PackResult::sourceChanged;
    const std::span<const std::uint8_t> chunk = reader.chunk();
    remaining -= static_cast<std::int64_t>(chunk.size());
    reader.resetFill();
    if (!packChunk(chunk)) return PackResult::writeFailed;
  }
  return flushFinal() ? PackResult::packed : PackResult::writeFailed;
}

bool BitPacker::packChunk(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kPieceBytes);
    if (byPairs_) {
      packPiece<true>(bytes.first(piece));
    } else {
      packPiece<false>(bytes.first(piece));
    }
    bytes = bytes.subspan(piece);
    if (out_ >= blockBytes_ && !writeFullBlocks()) return false;
  }
  return true;
}

template <bool kByPairs>
void BitPacker::packPiece(std::span<const std::uint8_t> bytes) {
  std::uint64_t pending = pending_;
  std::uint64_t pendingBits = pendingBits_;
  std::uint8_t* out = buffer_.data() + out_;
  const std::uint64_t* const bits = codes_.bits.data();
  const std::uint64_t* const lengths = codes_.lengths.data();
  // Called with at most 7 bits pending and at most kGroupBits bits added
  // since: stores the accumulator and keeps the bits of the last,
  // unfinished byte.
  const auto storeWholeBytes = [&] {
    storeLe64(out, pending);
    out += pendingBits / 8;
    pending >>= pendingBits & ~std::uint64_t{7};
    pendingBits &= 7;
  };
  const auto placeOne = [&](std::uint8_t byte) {
    pending |= bits[byte] << pendingBits;
    pendingBits += lengths[byte];
    storeWholeBytes();
  };

  // Places the four code words of in[0] ... in[3] by pairs.
  const std::uint64_t* const pairBits = pairs_.bits.data();
  const std::uint8_t* const pairLengths = pairs_.lengths.data();
  const auto placeGroupByPairs = [&](const std::uint8_t* in) {
    const std::size_t firstPair = in[0] | std::size_t{in[1]} << 8;
    const std::size_t secondPair = in[2] | std::size_t{in[3]} << 8;
    const std::uint64_t first = pairLengths[firstPair];
    const std::uint64_t both = first + pairLengths[secondPair];
    if (both > kGroupBits) [[unlikely]] {
      for (std::size_t i = 0; i < 4; ++i)
        placeOne(in[i]);
      return;
    }
    pending |= (pairBits[firstPair] | pairBits[secondPair] << first) << pendingBits;
    pendingBits += both;
    storeWholeBytes();
  };
  // Places the four code words of in[0] ... in[3] one by one.
  const auto placeGroupByBytes = [&](const std::uint8_t* in) {
    const std::uint64_t a = lengths[in[0]];
    const std::uint64_t ab = a + lengths[in[1]];
    const std::uint64_t abc = ab + lengths[in[2]];
    const std::uint64_t abcd = abc + lengths[in[3]];
    if (abcd > kGroupBits) [[unlikely]] {
      for (std::size_t i = 0; i < 4; ++i)
        placeOne(in[i]);
      return;
    }
    const std::uint64_t group =
        bits[in[0]] | bits[in[1]] << a | bits[in[2]] << ab | bits[in[3]] << abc;
    pending |= group << pendingBits;
    pendingBits += abcd;
    storeWholeBytes();
  };

  const auto placeGroup = [&](const std::uint8_t* in) {
    if constexpr (kByPairs) {
      placeGroupByPairs(in);
    } else {
      placeGroupByBytes(in);
    }
  };

  const std::uint8_t* in = bytes.data();
  for (std::size_t twoGroups = bytes.size() / 8; twoGroups != 0; --twoGroups, in += 8) {
    placeGroup(in);
    placeGroup(in + 4);
  }
  if (bytes.size() % 8 >= 4) {
    placeGroup(in);
    in += 4;
  }
  for (const std::uint8_t* const end = bytes.data() + bytes.size(); in != end; ++in)
    placeOne(*in);
  pending_ = pending;
  pendingBits_ = pendingBits;
  out_ = static_cast<std::size_t>(out - buffer_.data());
}

// Writes every whole block in the buffer and moves the rest to its start.
bool BitPacker::writeFullBlocks() {
  std::size_t start = 0;
  for (; out_ - start >= blockBytes_; start += blockBytes_) {
    written_ += static_cast<std::int64_t>(blockBytes_);
    if (!archive_.writeAll(std::span(buffer_).subspan(start, blockBytes_))) return false;
  }
  std::memmove(buffer_.data(), buffer_.data() + start, out_ - start);
  out_ -= start;
  return true;
}

// The stream ends inside a 32-bit word: that word is cut after the byte of
// its last bit, plus one zero byte when the bits end on a byte boundary.
bool BitPacker::flushFinal() {
  storeLe64(buffer_.data() + out_, pending_);
  const std::uint64_t totalBits =
      static_cast<std::uint64_t>(written_ + static_cast<std::int64_t>(out_)) * 8 + pendingBits_;
  const std::uint64_t tailBits = totalBits % kWordBits;
  const std::uint64_t packedBytes =
      totalBits / kWordBits * 4 + (tailBits != 0 ? tailBits / 8 + 1 : 0);
  const auto length = static_cast<std::size_t>(packedBytes - static_cast<std::uint64_t>(written_));
  written_ += static_cast<std::int64_t>(length);
  return archive_.writeAll(std::span(buffer_).first(length));
}

}  // namespace tarnwick
