// Chunked reading of one file: the add command's two passes over a source,
// and the decoder's reads of packed data from the archive. The reader uses a
// handle it is given; close() closes that handle.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/cf_value.h"
#include "codec/frequency_table.h"
#include "platform/file_handle.h"

namespace tarnwick {

class SourceReader final {
 public:
  // The chunk buffer holds readBufferWords * 4 bytes.
  explicit SourceReader(std::int32_t readBufferWords);
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // Starts on a new file: measures its size (leaving the position at the
  // start), resets the CF value to the seed, the counters and the fill count.
  void open(FileHandle& file, std::string_view name);

  // Reads up to capacity - filled bytes after the bytes already buffered and
  // returns the new fill count; 0 at end of file. A read error prints
  // "Unexpected file error!" and returns 0.
  std::int32_t readChunk();
  // readChunk, also counting every byte read in frequency().
  std::int32_t readCounting();
  // readCounting, also folding every byte read into the CF value.
  std::int32_t readCountingCF();

  // The first filled() bytes of the buffer: the chunk just read.
  std::span<const std::uint8_t> chunk() const;
  std::int32_t filled() const { return filled_; }
  // Callers use up a chunk and then set the fill count back to 0.
  void resetFill() { filled_ = 0; }

  void rewind();
  void close();

  // Size measured at open(), -1 when the file cannot be measured; 64-bit so
  // that a file of 2 GiB or more can be recognised and refused instead of
  // wrapping.
  std::int64_t fileSize() const { return fileSize_; }
  std::uint32_t cfValue() const { return cf_.value(); }
  // Overrides the CF value (kCfNotComputed when CF values are skipped).
  void setCfValue(std::uint32_t value) { cf_.overwrite(value); }
  const FrequencyTable& frequency() const { return frequency_; }
  const std::string& name() const { return name_; }
  // True once a read error has been reported since open().
  bool readFailed() const { return readFailed_; }
  FileHandle& file() { return *file_; }

 private:
  std::vector<std::uint8_t> buffer_;  // capacity bytes
  FileHandle* file_ = nullptr;        // the file being read, not owned
  std::int32_t filled_ = 0;           // bytes of the current chunk in buffer_
  CfAccumulator cf_;
  FrequencyTable frequency_{};  // occurrences of each byte value since open()
  std::int64_t fileSize_ = 0;
  std::string name_;
  bool readFailed_ = false;
};

}  // namespace tarnwick
