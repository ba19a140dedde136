// Packing keeps the pending bits in a 64-bit accumulator. After every code
// word (or pair of code words) the low 32 bits are stored unconditionally
// and the word position advances only when 32 bits were complete, so the
// loop has no per-bit work and no unpredictable branch.
#include "codec/bit_packer.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "platform/interruption.h"

namespace tarnwick {
namespace {

constexpr std::uint32_t kWordBits = 32;

std::uint64_t lowHalf(std::uint64_t value) {
  return value & 0xFFFFFFFFu;
}

}  // namespace

BitPacker::BitPacker(FileHandle& archive, std::int32_t writeBufferWords)
    : archive_(archive),
      blockWords_(static_cast<std::size_t>(writeBufferWords)),
      buffer_(blockWords_ * 4) {}

PackResult BitPacker::encode(SourceReader& reader, const HuffmanTree& tree,
                             std::int64_t expectedLength) {
  pending_ = 0;
  pendingBits_ = 0;
  fullWords_ = 0;
  written_ = 0;
  reader.rewind();
  PackResult result = packAll(reader, tree, prepareCodes(tree));
  if (result == PackResult::packed && (!reader.sameAsFirstPass() || written_ != expectedLength)) {
    result = PackResult::sourceChanged;
  }
  return result;
}

std::int64_t BitPacker::packedLength(const FrequencyTable& frequency, const HuffmanTree& tree) {
  std::int64_t bits = 0;
  for (std::size_t v = 0; v < frequency.size(); ++v)
    bits += std::int64_t{frequency[v]} * tree.code(static_cast<std::uint8_t>(v)).length;
  const std::int64_t tailBits = bits % kWordBits;
  return bits / kWordBits * 4 + (tailBits != 0 ? tailBits / 8 + 1 : 0);
}

BitPacker::CodeShape BitPacker::prepareCodes(const HuffmanTree& tree) {
  std::int32_t longest = 0;
  for (std::size_t v = 0; v < packedCodes_.size(); ++v) {
    const CodeWord& code = tree.code(static_cast<std::uint8_t>(v));
    longest = std::max(longest, code.length);
    packedCodes_[v] =
        lowHalf(code.bits) | (std::uint64_t{static_cast<std::uint32_t>(code.length)} << kWordBits);
  }
  return longest <= static_cast<std::int32_t>(kWordBits) ? CodeShape::pairs : CodeShape::split;
}

PackResult BitPacker::packAll(SourceReader& reader, const HuffmanTree& tree, CodeShape shape) {
  std::int64_t remaining = std::max<std::int64_t>(reader.fileSize(), 0);
  while (remaining > 0) {
    if (terminationRequested()) return PackResult::interrupted;
    if (reader.readAgain() == 0) return PackResult::sourceChanged;
    const std::span<const std::uint8_t> chunk = reader.chunk();
    remaining -= static_cast<std::int64_t>(chunk.size());
    reader.resetFill();
    bool written = false;
    switch (shape) {
      case CodeShape::pairs:
        written = packChunk<CodeShape::pairs>(chunk, tree);
        break;
      case CodeShape::split:
        written = packChunk<CodeShape::split>(chunk, tree);
        break;
    }
    if (!written) return PackResult::writeFailed;
  }
  return flushFinal() ? PackResult::packed : PackResult::writeFailed;
}

template <BitPacker::CodeShape kShape>
bool BitPacker::packChunk(std::span<const std::uint8_t> bytes, const HuffmanTree& tree) {
  std::uint64_t pending = pending_;
  std::uint32_t pendingBits = pendingBits_;
  std::size_t fullWords = fullWords_;
  std::uint8_t* const out = buffer_.data();
  // Appends at most 32 bits. pendingBits is below 32 before each code word
  // (or pair of code words of at most 32 bits together), so nothing falls
  // off the top.
  const auto append = [&](std::uint64_t bits, std::uint32_t length) {
    pending |= bits << pendingBits;
    pendingBits += length;
  };
  const auto completeWord = [&]() -> bool {
    storeLe32(out + fullWords * 4, static_cast<std::uint32_t>(pending));
    const std::uint32_t full = pendingBits / kWordBits;  // 0 or 1
    fullWords += full;
    pending >>= full * kWordBits;
    pendingBits -= full * kWordBits;
    if (fullWords < blockWords_) return true;
    fullWords = 0;
    return flushBlock();
  };
  const auto appendCode = [&](std::uint8_t byte) {
    const std::uint64_t code = packedCodes_[byte];
    append(lowHalf(code), static_cast<std::uint32_t>(code >> kWordBits));
  };

  std::size_t i = 0;
  if constexpr (kShape == CodeShape::pairs) {
    for (; i + 2 <= bytes.size(); i += 2) {
      const std::uint64_t first = packedCodes_[bytes[i]];
      const std::uint64_t second = packedCodes_[bytes[i + 1]];
      const auto firstLength = static_cast<std::uint32_t>(first >> kWordBits);
      const auto secondLength = static_cast<std::uint32_t>(second >> kWordBits);
      append(lowHalf(first), firstLength);
      // Long code words are rare, so this branch is almost never taken.
      if (firstLength + secondLength > kWordBits && !completeWord()) return false;
      append(lowHalf(second), secondLength);
      if (!completeWord()) return false;
    }
  }
  for (; i < bytes.size(); ++i) {
    if constexpr (kShape == CodeShape::split) {
      const CodeWord& code = tree.code(bytes[i]);
      if (code.length > static_cast<std::int32_t>(kWordBits)) {
        append(lowHalf(code.bits), kWordBits);
        if (!completeWord()) return false;
        append(code.bits >> kWordBits, static_cast<std::uint32_t>(code.length) - kWordBits);
      } else {
        appendCode(bytes[i]);
      }
    } else {
      appendCode(bytes[i]);
    }
    if (!completeWord()) return false;
  }
  pending_ = pending;
  pendingBits_ = pendingBits;
  fullWords_ = fullWords;
  return true;
}

bool BitPacker::flushBlock() {
  written_ += static_cast<std::int64_t>(buffer_.size());
  return archive_.writeAll(buffer_);
}

bool BitPacker::flushFinal() {
  storeLe32(buffer_.data() + fullWords_ * 4, static_cast<std::uint32_t>(pending_));
  const std::size_t tailBytes = pendingBits_ != 0 ? pendingBits_ / 8 + 1 : 0;
  const std::size_t length = fullWords_ * 4 + tailBytes;
  written_ += static_cast<std::int64_t>(length);
  return archive_.writeAll(std::span(buffer_).first(length));
}

}  // namespace tarnwick
