// Turns one entry's packed data back into bytes by walking its parsed tree,
// stopping after exactly the stored file size. Extraction writes the bytes
// through an output buffer of WriteBuffer words; testing only recomputes
// the CF value. Both print their verdict texts and note failures in the
// exit status.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/huffman_tree.h"
#include "codec/source_reader.h"
#include "platform/file_handle.h"

namespace tarnwick {

enum class DecodeVerdict {
  ok,           // decoded, CF value matches (or was not stored, in extraction)
  cfMismatch,   // decoded, CF value differs
  dataEnded,    // packed data ran out (or failed to read) before the file size
  notTested,    // test of an entry whose CF value was skipped: nothing decoded
  writeFailed,  // extraction only: a write to the output file failed
};

class StreamDecoder final {
 public:
  StreamDecoder(std::int32_t writeBufferWords, std::int32_t readBufferWords);
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Prepares one entry. An absent tree (root -1 with a non-zero file size,
  // or a description that did not parse) prints the kernel-fault text and
  // returns false. Otherwise opens the reader on the archive (measuring it,
  // position at the start); the caller then seeks to the data offset.
  [[nodiscard]] bool setup(FileHandle& archive, const HuffmanTree& tree, bool treeParsed,
                           std::int32_t fileSize, std::uint32_t storedCF);

  // Decodes into output, which the caller opened (truncated) and closes.
  DecodeVerdict extract(FileHandle& output);
  DecodeVerdict test();

 private:
  const HuffmanTree* tree_ = nullptr;
  std::int32_t fileSize_ = 0;
  std::uint32_t storedCF_ = 0;
  std::vector<std::uint8_t> outBuffer_;  // WriteBuffer * 4 bytes
  SourceReader reader_;
};

}  // namespace tarnwick
