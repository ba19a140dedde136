// Decoding by table: for every value of the next bits() stored bits (bit 0
// first), what the walk from the root does with them. An entry lists the
// symbols completed on the way (at most kMaxSymbols), the bits used up to
// the last of them, after which the walk is back at the root, and the
// length of the first of them, so a caller can also step one symbol at a
// time. When no symbol completes within bits() bits (a long code word, or
// a damaged tree that stays in place), the entry is a stop: it uses up no
// bits, so a loop that does not look at the count stands still on it, and
// names the node the walk stands on after bits() bits, from which the bit
// walk carries on.
//
// For code words longer than bits(), a table of many symbols also has a
// second level: for every node the walk can stand on after bits() bits,
// the first symbol of the next kSecondBits bits from there (or, where no
// symbol completes within them, the node reached), so that most long code
// words take two look-ups instead of a walk bit by bit.
//
// The table is made from the walk's own steps (tree_walk.h), so it is
// exact for every tree a description can produce, malformed ones
// included: the first symbol of every bit string comes from one pass over
// the tree, and the symbols after it from the entry of the bits that
// follow, which is already known because those bits form a smaller index.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "codec/huffman_tree.h"
#include "codec/tree_walk.h"

namespace tarnwick {

struct DecodeEntry {
  // The completed symbols, the first in the low byte; count 0: the node in
  // the low 16 bits, the second-level table above them.
  std::uint32_t symbols;
  std::uint8_t bits;       // bits this entry uses up (a stop: none)
  std::uint8_t count;      // symbols completed, 0 ... kMaxSymbols
  std::uint8_t firstBits;  // bits of the first symbol; a stop: bits to its node
  std::uint8_t stop;       // 1 when count is 0, else 0

  std::int32_t node() const { return static_cast<std::int32_t>(symbols & 0xFFFF); }
  std::size_t secondTable() const { return symbols >> 16; }
};
static_assert(sizeof(DecodeEntry) == 8, "an entry is one 64-bit load");

class DecodeTable final {
 public:
  static constexpr std::uint32_t kMaxBits = 11;
  static constexpr std::uint32_t kMaxSymbols = 4;
  static constexpr std::uint32_t kSecondBits = 8;

  // Entries of one symbol each are built in one pass over the tree, in
  // about a microsecond, and a second symbol is added to them in about as
  // long again, a store per entry; composing entries of up to kMaxSymbols
  // and the second level costs many times that and pays off only over many
  // look-ups.
  enum class Kind { twoSymbols, manySymbols };

  // Builds the table for look-ups of indexBits (1 ... kMaxBits) bits. The
  // root of the tree must not be -1.
  void build(const HuffmanTree& tree, std::uint32_t indexBits = kMaxBits,
             Kind kind = Kind::manySymbols);

  std::uint32_t bits() const { return bits_; }
  // The mean length of a code word, in 1/kMeanBitsScale bits, if every
  // code word of length d stood for a share 2^-d of the symbols (as a
  // Huffman code nearly does); code words longer than bits() count as
  // bits() + 1. An estimate for how far ahead a stretch of symbols ends.
  static constexpr std::uint32_t kMeanBitsScale = 1u << kMaxBits;
  std::uint32_t meanCodeBits() const { return meanCodeBits_; }
  bool hasSecondLevel() const { return hasSecondLevel_; }
  // For loops that keep the table in registers: entry i is entries()[i & mask()].
  const DecodeEntry* entries() const { return entries_.data(); }
  std::uint64_t mask() const { return mask_; }
  const DecodeEntry& lookup(std::uint64_t nextBits) const { return entries_[nextBits & mask_]; }
  // The second level after a first-level entry of count 0, where there is
  // one: nextBits are the bits after that entry's. Its count is 1,
  // or 0 where the walk still stands inside a code word (at its node).
  const DecodeEntry& lookupSecond(const DecodeEntry& first, std::uint64_t nextBits) const {
    return second_[first.secondTable() << kSecondBits | (nextBits & ((1u << kSecondBits) - 1))];
  }

 private:
  // The indices (below 2^length) at which the walk completes its first
  // symbol after `length` bits, shortest first: those of length d are
  // codes[start[d] ... start[d + 1] - 1]. And for every number of bits d
  // below the table's, what the first symbol of each index of d bits adds
  // to an entry as its second symbol (nothing where it takes more than d
  // bits): secondAdds[2^d + index].
  struct FirstCodes {
    std::array<std::uint16_t, (1u << kMaxBits)> codes;
    std::array<std::uint16_t, kMaxBits + 2> start;
    std::array<std::uint64_t, (1u << kMaxBits)> secondAdds;
  };

  // Entries of the first symbol of every index of indexBits bits, for the
  // walk from node; returns the sum of their code word lengths (a stop
  // counting indexBits + 1). Notes the codes when asked to, and then fills
  // only the index of each code itself, not the indices that start with it.
  static std::uint32_t fillFirstSymbols(const TreeWalk& walk, std::int32_t node,
                                        std::uint32_t indexBits, DecodeEntry* entries,
                                        FirstCodes* firstCodes = nullptr);
  // A second-level table for every node a first-level entry stops on.
  void buildSecondLevel(const TreeWalk& walk);
  // Entries of as many symbols as fit, from those of the first symbols.
  void composeEntries();
  // Entries of the first symbol and the second where both fit, from those
  // of the first symbols and their codes.
  void pairEntries();

  std::uint32_t bits_ = kMaxBits;
  std::uint32_t meanCodeBits_ = 0;
  bool hasSecondLevel_ = false;
  std::uint64_t mask_ = (std::uint64_t{1} << kMaxBits) - 1;
  std::array<DecodeEntry, (1u << kMaxBits)> entries_{};
  // While building: the symbols of every entry, and where each of them
  // ends (bits from the start, 4 bits each, the first lowest; 0: none).
  std::array<std::uint32_t, (1u << kMaxBits)> symbols_{};
  std::array<std::uint16_t, (1u << kMaxBits)> ends_{};
  // While building a table of two symbols.
  FirstCodes firstCodes_{};
  // The second-level tables, 2^kSecondBits entries each, one for every
  // node that first-level entries stop on.
  std::vector<DecodeEntry> second_;
  std::array<std::uint16_t, HuffmanTree::kNodes> secondOf_{};  // 1 + table of a node, 0: none
};

}  // namespace tarnwick
