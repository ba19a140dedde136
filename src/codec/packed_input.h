// The decoder's reads of an archive: the descriptions and packed data of
// one entry after another. Reads are of one size (whole ReadBuffer units,
// see DecodeBuffers) and go on where the last one stopped, so one read
// serves every small entry that lies in it, and the archive is moved only
// when an entry does not begin in or right after the bytes read last. The
// handle is not owned, and nothing else may move it while it is attached.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/file_handle.h"

namespace tarnwick {

class PackedInput final {
 public:
  explicit PackedInput(std::size_t readBytes);
  PackedInput(const PackedInput&) = delete;
  PackedInput& operator=(const PackedInput&) = delete;

  // Starts on an archive whose position is not known; nothing is read yet.
  void attach(FileHandle& archive);

  // The bytes at offset; those the file no longer holds read as zeros.
  // False (nothing printed) when a move or a read fails.
  [[nodiscard]] bool copy(std::int64_t offset, std::span<std::uint8_t> out);

  // Where next() begins.
  void moveTo(std::int64_t offset) { offset_ = offset; }
  // The bytes from the current offset to the end of those read, reading
  // the next ones when none are left, and moves past them. Empty at the
  // end of the file, and after a failed move or read, which prints
  // "Unexpected file error!".
  std::span<const std::uint8_t> next();

 private:
  enum class Fill { read, endOfFile, failed };
  // Reads the block that begins at offset, moving the archive only when it
  // does not stand there.
  Fill fillAt(std::int64_t offset);
  std::int64_t bufferEnd() const { return bufferStart_ + static_cast<std::int64_t>(filled_); }
  bool holds(std::int64_t offset) const { return offset >= bufferStart_ && offset < bufferEnd(); }

  std::vector<std::uint8_t> buffer_;  // the size of every read
  FileHandle* archive_ = nullptr;
  std::int64_t bufferStart_ = 0;  // archive offset of buffer_[0]
  std::size_t filled_ = 0;        // bytes of buffer_ read
  std::int64_t position_ = -1;    // where the archive stands, -1: not known
  std::int64_t offset_ = 0;       // where next() begins
};

}  // namespace tarnwick
