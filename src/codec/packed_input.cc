/*
 * Serves archive bytes from one buffered block, at a given offset through copy or in sequence
 * through next. Both refill it through fillAt, so either can replace what the other loaded. next
 * keeps its own offset, which copy leaves alone.
 */
#include "codec/packed_input.h"

#include <algorithm>
#include <cstring>

#include "common/console.h"
#include "common/messages.h"

namespace tarnwick {

PackedInput::PackedInput(std::size_t readBytes) : buffer_(readBytes) {}

void PackedInput::attach(FileHandle& archive) {
  archive_ = &archive;
  bufferStart_ = 0;
  filled_ = 0;
  position_ = -1;
  offset_ = 0;
}

PackedInput::Fill PackedInput::fillAt(std::int64_t offset) {
  // Emptied first, so that after a failure holds() is false for every offset.
  filled_ = 0;
  bufferStart_ = offset;
  // The unknown position -1 equals no valid offset, so it forces a seek.
  if (position_ != offset && archive_->seek(offset, Origin::start) != offset) {
    position_ = -1;
    return Fill::failed;
  }
  position_ = offset;
  const std::int32_t count = archive_->read(buffer_);
  if (count < 0) {
    position_ = -1;
    return Fill::failed;
  }
  filled_ = static_cast<std::size_t>(count);
  position_ += count;
  return count == 0 ? Fill::endOfFile : Fill::read;
}

bool PackedInput::copy(std::int64_t offset, std::span<std::uint8_t> out) {
  // Nothing to copy still leaves the archive ready at offset.
  if (out.empty() && !holds(offset) && offset != position_) return fillAt(offset) != Fill::failed;
  while (!out.empty()) {
    if (!holds(offset)) {
      const Fill fill = fillAt(offset);
      if (fill == Fill::failed) return false;
      if (fill == Fill::endOfFile) break;
    }
    // With bufferStart_ 4096, filled_ 1024 and offset 5000, from is 904 and at most 120 bytes are
    // copied; a longer request refills at 5120.
    const auto from = static_cast<std::size_t>(offset - bufferStart_);
    const std::size_t count = std::min(out.size(), filled_ - from);
    std::memcpy(out.data(), buffer_.data() + from, count);
    out = out.subspan(count);
    offset += static_cast<std::int64_t>(count);
  }
  std::fill(out.begin(), out.end(), 0);
  return true;
}

std::span<const std::uint8_t> PackedInput::next() {
  if (!holds(offset_)) {
    const Fill fill = fillAt(offset_);
    if (fill == Fill::failed) printText(messages::kUnexpectedFileError);
    if (fill != Fill::read) return {};
  }
  const auto from = static_cast<std::size_t>(offset_ - bufferStart_);
  // The span views buffer_, so a later refill overwrites its bytes.
  const std::span<const std::uint8_t> bytes = std::span(buffer_).first(filled_).subspan(from);
  offset_ = bufferEnd();
  return bytes;
}

}  // namespace tarnwick
