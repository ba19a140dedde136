// Appends a new entry's header to the archive while a file is being added:
// writeHeader() stores everything up to the tree description with the
// "----" placeholder as next offset; after the packed data has been
// appended, patchNextOffset() stores the real one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/file_handle.h"

namespace tarnwick {

class EntryHeaderWriter final {
 public:
  // Moves the archive to its end and writes "<" name ">", the file size, the
  // CF value, the data offset, "----" and the description bytes. The name is
  // stored as given. The caller makes sure every offset of the entry fits in
  // 31 bits. False when a write or seek failed; the archive may then hold
  // part of the header.
  [[nodiscard]] bool writeHeader(FileHandle& archive, std::string_view name, std::int32_t fileSize,
                                 std::uint32_t cfValue, std::span<const std::uint8_t> description);
  // Stores the archive's current position (just past the packed data) as
  // the entry's next offset; the archive is left just after that field.
  // False when a seek or the write failed, or no header was written.
  [[nodiscard]] bool patchNextOffset();

  // Offset where the entry being written starts (the archive's end before
  // writeHeader); where a failed add cuts the archive back to.
  std::int64_t entryStart() const { return entryStart_; }

 private:
  std::int64_t placeholderAt_ = 0;  // offset of the next-offset field
  std::int64_t entryStart_ = 0;
  FileHandle* archive_ = nullptr;  // open read-write, not owned
};

}  // namespace tarnwick
