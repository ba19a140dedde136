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

 private:
  // How the code table is laid out for the packing loop.
  enum class CodeShape {
    pairs,  // every code word at most 32 bits: two code words per word check
            // whenever they hold at most 32 bits together, else one each
    split,  // some code word longer than 32 bits: those go in two pieces
  };

  CodeShape prepareCodes(const HuffmanTree& tree);
  [[nodiscard]] PackResult packAll(SourceReader& reader, const HuffmanTree& tree, CodeShape shape);
  template <CodeShape kShape>
  [[nodiscard]] bool packChunk(std::span<const std::uint8_t> bytes, const HuffmanTree& tree);
  [[nodiscard]] bool flushBlock();
  [[nodiscard]] bool flushFinal();

  FileHandle& archive_;
  // Packing state between chunks:
  //   pending_  the stream's bits not yet in a completed word, bit 0 next;
  //             holds pendingBits_ bits, 0 ... 31, everything above is 0
  //   fullWords_ completed words in buffer_ since the last block was written,
  //             always below blockWords_
  std::uint64_t pending_ = 0;
  std::uint32_t pendingBits_ = 0;
  std::size_t fullWords_ = 0;
  std::int64_t written_ = 0;          // bytes appended by this encode()
  std::size_t blockWords_;            // WriteBuffer
  std::vector<std::uint8_t> buffer_;  // blockWords_ * 4 bytes
  // The code table as the packing loop reads it: bits in the low half,
  // length in the high half (the split shape takes longer code words from
  // the tree itself).
  std::array<std::uint64_t, HuffmanTree::kLeaves> packedCodes_{};
};

}  // namespace tarnwick
