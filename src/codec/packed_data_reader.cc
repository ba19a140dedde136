/*
 * Appends archive reads to one fixed buffer until the caller resets the fill count; open must come
 * before the first readChunk, since it sets the archive pointer.
 */
#include "codec/packed_data_reader.h"

#include "common/console.h"
#include "common/messages.h"
#include "common/progress.h"

namespace tarnwick {

PackedDataReader::PackedDataReader(std::int32_t readBufferWords)
    : buffer_(static_cast<std::size_t>(readBufferWords) * 4) {}

void PackedDataReader::open(FileHandle& archive) {
  archive_ = &archive;
  filled_ = 0;
}

std::int32_t PackedDataReader::readChunk() {
  const std::span<std::uint8_t> free =
      std::span(buffer_).subspan(static_cast<std::size_t>(filled_));
  // A full buffer returns 0 just as end of file does, so a used-up chunk must be reset first.
  if (free.empty()) return 0;
  const std::int32_t count = archive_->read(free);
  if (count < 0) {
    printText(messages::kUnexpectedFileError);
    return 0;
  }
  if (count == 0) return 0;
  filled_ += count;
  noteProgress(count);
  return filled_;
}

std::span<const std::uint8_t> PackedDataReader::chunk() const {
  return std::span(buffer_).first(static_cast<std::size_t>(filled_));
}

}  // namespace tarnwick
