// Chunked reading of an entry's packed data for the decoder. The archive
// handle belongs to whoever scanned the archive: the reader only reads from
// its current position and never moves or closes it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/file_handle.h"

namespace tarnwick {

class PackedDataReader final {
 public:
  // The chunk buffer holds readBufferWords * 4 bytes.
  explicit PackedDataReader(std::int32_t readBufferWords);
  PackedDataReader(const PackedDataReader&) = delete;
  PackedDataReader& operator=(const PackedDataReader&) = delete;

  // Reads from archive from now on; the fill count starts at 0.
  void open(FileHandle& archive);
  // Reads up to capacity - filled bytes after the bytes already buffered and
  // returns the new fill count; 0 at end of file. A read error prints
  // "Unexpected file error!" and returns 0.
  std::int32_t readChunk();
  // The first filled() bytes of the buffer: the chunk just read.
  std::span<const std::uint8_t> chunk() const;
  // Callers use up a chunk and then set the fill count back to 0.
  void resetFill() { filled_ = 0; }

 private:
  std::vector<std::uint8_t> buffer_;  // capacity bytes
  FileHandle* archive_ = nullptr;     // not owned
  std::int32_t filled_ = 0;           // bytes of the current chunk in buffer_
};

}  // namespace tarnwick
