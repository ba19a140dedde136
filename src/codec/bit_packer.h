// The second pass of an add: replaces every source byte by its code word and
// appends the packed stream to the archive in blocks of WriteBuffer words.
// The stream is the plain concatenation of the code words, bit 0 first,
// least significant bit first in each byte.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/huffman_tree.h"
#include "codec/source_reader.h"
#include "platform/file_handle.h"

namespace tarnwick {

enum class PackResult {
  packed,        // every measured byte packed and written
  writeFailed,   // a write to the archive failed or was short
  sourceShrank,  // the source ended (or failed to read) before its measured size
  interrupted,   // a termination signal arrived
};

class BitPacker final {
 public:
  BitPacker(FileHandle& archive, std::int32_t writeBufferWords);
  BitPacker(const BitPacker&) = delete;
  BitPacker& operator=(const BitPacker&) = delete;

  void bind(SourceReader& reader, const HuffmanTree& tree);
  // Packs exactly reader.fileSize() bytes, read again from the start of the
  // reader's file, and appends them at the archive's current position;
  // closes the reader's file at the end. Nothing is printed.
  [[nodiscard]] PackResult encode();

  // Bytes encode() writes for a file with these frequencies and codes.
  static std::int64_t packedLength(const FrequencyTable& frequency, const HuffmanTree& tree);

 private:
  FileHandle& archive_;
  SourceReader* reader_ = nullptr;
  const HuffmanTree* tree_ = nullptr;
  std::int32_t bufferWords_;  // WriteBuffer + 1: the extra word takes bits spilled past a block
  std::vector<std::uint32_t> buffer_;
};

}  // namespace tarnwick
