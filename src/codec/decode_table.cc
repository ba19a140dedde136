#include "codec/decode_table.h"

#include <bit>
#include <cstring>
#include <utility>

namespace tarnwick {
namespace {

constexpr std::uint64_t lowBytes(std::uint32_t count) {
  return (std::uint64_t{1} << (8 * count)) - 1;
}
constexpr std::uint64_t lowNibbles(std::uint32_t count) {
  return (std::uint64_t{1} << (4 * count)) - 1;
}

// Assembled in one register, so filling the table is one store per entry.
DecodeEntry makeEntry(std::uint32_t symbols, std::uint32_t bits, std::uint32_t count,
                      std::uint32_t firstBits) {
  static_assert(std::endian::native == std::endian::little);
  return std::bit_cast<DecodeEntry>(symbols | std::uint64_t{bits} << 32 |
                                    std::uint64_t{count} << 40 | std::uint64_t{firstBits} << 48);
}

// What a symbol adds to the entry of one symbol it follows.
std::uint64_t secondSymbol(std::uint32_t symbol, std::uint32_t bits) {
  return std::uint64_t{symbol} << 8 | std::uint64_t{bits} << 32 | std::uint64_t{1} << 40;
}

DecodeEntry makeStop(std::int32_t node, std::uint32_t bitsToNode) {
  return std::bit_cast<DecodeEntry>(static_cast<std::uint64_t>(node) |
                                    std::uint64_t{bitsToNode} << 48 | std::uint64_t{1} << 56);
}

}  // namespace

void DecodeTable::build(const HuffmanTree& tree, std::uint32_t indexBits, Kind kind) {
  bits_ = indexBits;
  mask_ = (std::uint64_t{1} << indexBits) - 1;
  const TreeWalk walk(tree);
  const std::uint32_t codeBits = fillFirstSymbols(
      walk, walk.root(), bits_, entries_.data(), kind == Kind::twoSymbols ? &firstCodes_ : nullptr);
  meanCodeBits_ = codeBits << (kMaxBits - indexBits);
  hasSecondLevel_ = kind == Kind::manySymbols;
  if (kind == Kind::twoSymbols) pairEntries();
  if (kind == Kind::manySymbols) {
    composeEntries();
    buildSecondLevel(walk);
  }
}

// Level by level: once the indices of d - 1 bits are filled (a prefix that
// reached a leaf filling all of them that start with it), the indices of d
// bits are those twice over, the new top bit making no difference to them,
// except for the prefixes of d - 1 bits still inside a code word, whose two
// children are filled in. So the whole table is one copy of itself per
// level and a step per prefix still open. A missing child keeps the walk
// where it is, so a prefix may stand on the same node as its parent; the
// walk of d bits never has more than 2^d prefixes open either way.
std::uint32_t DecodeTable::fillFirstSymbols(const TreeWalk& walk, std::int32_t node,
                                            std::uint32_t indexBits, DecodeEntry* entries,
                                            FirstCodes* firstCodes) {
  static_assert(kSecondBits <= kMaxBits);
  struct Prefix {
    std::int32_t node;
    std::uint32_t code;
  };
  std::array<std::array<Prefix, (1u << (kMaxBits - 1))>, 2> levels;
  Prefix* open = levels[0].data();
  Prefix* next = levels[1].data();
  std::size_t openCount = 1;
  open[0] = {node, 0};
  std::uint32_t codeBits = 0;
  std::size_t codeCount = 0;
  // The additions of depth bits, where kept: those of depth - 1 bits twice
  // over, and the prefixes of depth bits filled in. Only the numbers of
  // bits that some code word leaves after it are kept: none beyond the
  // table's bits less the shortest code word.
  std::uint64_t* adds = nullptr;
  std::uint32_t shortest = 0;  // the length of the first code word, 0 before it
  if (firstCodes != nullptr) firstCodes->secondAdds[1] = 0;
  for (std::uint32_t depth = 1; depth <= indexBits; ++depth) {
    const std::size_t half = std::size_t{1} << (depth - 1);
    // Where the codes are noted, pairEntries writes every index that
    // starts with a code anyway: the copies would only be overwritten.
    if (firstCodes == nullptr) {
      std::memcpy(entries + half, entries, half * sizeof(DecodeEntry));
    } else {
      firstCodes->start[depth] = static_cast<std::uint16_t>(codeCount);
      const bool kept = depth + (shortest != 0 ? shortest : depth) <= indexBits;
      adds = kept ? &firstCodes->secondAdds[2 * half] : nullptr;
      const std::uint64_t* const shorter = &firstCodes->secondAdds[half];
      for (std::size_t i = 0; kept && i < half; ++i) {
        adds[i] = shorter[i];
        adds[i + half] = shorter[i];
      }
    }
    std::size_t nextCount = 0;
    for (std::size_t i = 0; i < openCount; ++i) {
      for (std::uint32_t bit = 0; bit < 2; ++bit) {
        const std::int32_t reached = walk.follow(open[i].node, bit);
        const std::uint32_t code = open[i].code | bit << (depth - 1);
        if (walk.isLeaf(reached)) {
          entries[code] = makeEntry(walk.symbol(reached), depth, 1, depth);
          codeBits += depth << (indexBits - depth);
          if (firstCodes != nullptr) {
            firstCodes->codes[codeCount++] = static_cast<std::uint16_t>(code);
            if (shortest == 0) shortest = depth;
          }
          if (adds != nullptr) adds[code] = secondSymbol(walk.symbol(reached), depth);
        } else if (depth == indexBits) {
          entries[code] = makeStop(reached, indexBits);
          codeBits += indexBits + 1;
        } else {
          next[nextCount++] = {reached, code};
          if (adds != nullptr) adds[code] = 0;
        }
      }
    }
    std::swap(open, next);
    openCount = nextCount;
  }
  if (firstCodes != nullptr)
    firstCodes->start[indexBits + 1] = static_cast<std::uint16_t>(codeCount);
  return codeBits;
}

// Index i is its first symbol followed by the walk of the bits after it,
// i >> length, which as an index is smaller than i (except for i = 0, whose
// bits after the first symbol are all 0 again) and has the same symbols as
// long as they end within the bits that are left.
void DecodeTable::composeEntries() {
  for (std::uint32_t i = 0; i <= mask_; ++i) {
    const DecodeEntry first = entries_[i];
    if (first.count == 0) {
      symbols_[i] = 0;
      ends_[i] = 0;
      continue;
    }
    const std::uint32_t length = first.firstBits;
    const std::uint32_t rest = i >> length;
    const std::uint32_t left = bits_ - length;
    std::uint32_t ends = 0;
    std::uint32_t symbols = 0;
    if (rest != i) {
      ends = ends_[rest];
      symbols = symbols_[rest];
    } else {
      // All further bits are 0 too: the same symbol again.
      for (std::uint32_t k = 1; k < kMaxSymbols && k * length <= left; ++k)
        ends |= k * length << (4 * (k - 1));
      symbols = first.symbols * 0x01010101u;
    }
    // The symbols after the first that end within the bits left (an end of
    // 0 wraps around and never counts), without branches: which of them
    // fit is different from one index to the next.
    const std::uint32_t more = static_cast<std::uint32_t>((ends & 15) - 1 < left) +
                               static_cast<std::uint32_t>((ends >> 4 & 15) - 1 < left) +
                               static_cast<std::uint32_t>((ends >> 8 & 15) - 1 < left);
    const std::uint32_t restBits = (ends << 4) >> (4 * more) & 15;
    const auto kept = static_cast<std::uint32_t>(lowNibbles(more));
    const std::uint32_t all =
        first.symbols | static_cast<std::uint32_t>((symbols & lowBytes(more)) << 8);
    entries_[i] = makeEntry(all, length + restBits, more + 1, length);
    symbols_[i] = all;
    ends_[i] = static_cast<std::uint16_t>(length | ((ends & kept) + length * (0x111u & kept)) << 4);
  }
}

// The indices whose first symbol has code c of length d are
// c + (r << d) for every r of the bits() - d bits after it, and r, read as
// an index of bits() - d bits, starts with the second symbol where that
// symbol fits in them. An index's first symbol has one code only, so the
// entry of code c itself is only ever written in the walk over its own r.
void DecodeTable::pairEntries() {
  for (std::uint32_t length = 1; length < bits_; ++length) {
    const std::uint32_t room = bits_ - length;
    const std::size_t rests = std::size_t{1} << room;
    const std::uint64_t* const adds = &firstCodes_.secondAdds[rests];
    const std::size_t stride = std::size_t{1} << length;
    for (std::size_t i = firstCodes_.start[length]; i < firstCodes_.start[length + 1]; ++i) {
      DecodeEntry* out = &entries_[firstCodes_.codes[i]];
      const auto first = std::bit_cast<std::uint64_t>(*out);
      // Two at a time: there are 2^room of them, room at least 1.
      for (std::size_t r = 0; r < rests; r += 2, out += 2 * stride) {
        const std::uint64_t even = first + adds[r];
        const std::uint64_t odd = first + adds[r + 1];
        std::memcpy(out, &even, sizeof even);
        std::memcpy(out + stride, &odd, sizeof odd);
      }
    }
  }
}

void DecodeTable::buildSecondLevel(const TreeWalk& walk) {
  secondOf_.fill(0);
  std::size_t tables = 0;
  for (DecodeEntry& entry : entries_) {
    if (entry.count != 0) continue;
    const std::int32_t node = entry.node();
    std::uint16_t& table = secondOf_[static_cast<std::size_t>(node)];
    if (table == 0) {
      table = static_cast<std::uint16_t>(++tables);
      if (second_.size() < tables << kSecondBits) second_.resize(tables << kSecondBits);
      fillFirstSymbols(walk, node, kSecondBits, &second_[(tables - 1) << kSecondBits]);
    }
    entry.symbols |= static_cast<std::uint32_t>(table - 1) << 16;
  }
}

}  // namespace tarnwick
