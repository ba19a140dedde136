// The second pass of an add: replaces every source byte by its code word and
// appends the packed stream to the archive in blocks of WriteBuffer words.
// The stream is the plain concatenation of the code words, bit 0 first,
// least significant bit first in each byte. The last word is cut after the
// byte holding its last code bit, plus one byte when the bits end exactly
// on a byte boundary inside it (a zero byte that is part of the format).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/huffman_tree.h"
#include "codec/source_reader.h"
#include "platform/file_handle.h"

namespace tarnwick {

enum class PackResult {
  packed,         // every measured byte packed and written
  writeFailed,    // a write to the archive failed or was short
  sourceChanged,  // the second pass did not read what the first pass read:
                  // the source ended early, failed to read, or its bytes changed
  interrupted,    // a termination signal arrived
};

class BitPacker final {
 public:
  BitPacker(FileHandle& archive, std::int32_t writeBufferWords);
  BitPacker(const BitPacker&) = delete;
  BitPacker& operator=(const BitPacker&) = delete;

  // The second pass, after the reader's first pass over the whole file:
  // packs exactly reader.fileSize() bytes, read again from the start, with
  // the tree's code words and appends them at the archive's current
  // position. The packed data must come out exactly expectedLength bytes
  // long (what packedLength() says for the first pass's counts, and what
  // the entry's header already gives), and the reader must find the bytes
  // unchanged; otherwise the result is sourceChanged. The source stays
  // open (it is the reader's). Nothing is printed.
  [[nodiscard]] PackResult encode(SourceReader& reader, const HuffmanTree& tree,
                                  std::int64_t expectedLength);

  // Bytes encode() writes for a file with these frequencies and codes.
  static std::int64_t packedLength(const FrequencyTable& frequency, const HuffmanTree& tree);
  // Bytes encode() writes for a stream of that many code bits: whole words,
  // then (bits in the last word) div 8 + 1 bytes of it, so a last word of
  // 8, 16 or 24 bits gives one 0 byte more than its bits need.
  static std::int64_t storedLength(std::int64_t bits);

 private:
  // The code table as the packing loop reads it: a code word's bits (bit
  // 0 is sent first, nothing above its length) and its length, 0 ... 45,
  // side by side in two tables of 64-bit entries that index directly.
  struct CodeTable {
    std::array<std::uint64_t, HuffmanTree::kLeaves> bits;
    std::array<std::uint64_t, HuffmanTree::kLeaves> lengths;
  };
  // The code words of two bytes in a row, indexed by the first byte plus
  // 256 times the second: what a large file packs by. A pair of more than
  // 56 bits together has the length kLongPair and is packed byte by byte.
  struct PairTable {
    std::vector<std::uint64_t> bits;
    std::vector<std::uint8_t> lengths;
  };

  void prepareCodes(const HuffmanTree& tree, std::int64_t fileSize);
  void preparePairs();
  [[nodiscard]] PackResult packAll(SourceReader& reader);
  [[nodiscard]] bool packChunk(std::span<const std::uint8_t> bytes);
  // Packs a piece of a chunk whose packed bits fit the room after out_,
  // by single bytes or by pairs of bytes.
  template <bool kByPairs>
  void packPiece(std::span<const std::uint8_t> bytes);
  [[nodiscard]] bool writeFullBlocks();
  [[nodiscard]] bool flushFinal();

  FileHandle& archive_;
  // Packing state between chunks:
  //   buffer_    the stream since the last block was written: whole bytes
  //              up to out_, then the byte out_ points at holding the
  //              pendingBits_ bits of pending_ (0 ... 7); at most a block
  //              and the packed bits of one piece
  std::uint64_t pending_ = 0;
  std::uint64_t pendingBits_ = 0;
  std::size_t out_ = 0;
  std::int64_t written_ = 0;  // bytes appended by this encode()
  std::size_t blockBytes_;    // WriteBuffer * 4
  std::vector<std::uint8_t> buffer_;
  CodeTable codes_{};
  PairTable pairs_;
  bool byPairs_ = false;  // the pair table is ready for this file
};

}  // namespace tarnwick
