// Writes a new entry's header while a file is being added: everything of
// the entry before its packed data, with the real next offset. The packed
// length follows from the byte counts and the code table before a byte is
// packed, so the header is final from the start: an add stopped part-way
// (killed, or the machine lost power) leaves a last entry that reaches
// beyond the end of the file, which a later scan recognises as cut short,
// never an offset that points into the archive's own data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/file_handle.h"

namespace tarnwick {

class EntryHeaderWriter final {
 public:
  // The header goes to archive, open for reading and writing.
  explicit EntryHeaderWriter(FileHandle& archive) : archive_(archive) {}
  EntryHeaderWriter(const EntryHeaderWriter&) = delete;
  EntryHeaderWriter& operator=(const EntryHeaderWriter&) = delete;

  // The next offset of an entry that starts at entryStart: 18 bytes of
  // marks and fields, the name, the description and the packed data.
  static std::int64_t nextOffset(std::int64_t entryStart, std::size_t nameLength,
                                 std::size_t descriptionLength, std::int64_t packedLength);

  // Writes "<" name ">", the file size, the CF value, the data offset, the
  // next offset and the description bytes at the archive's current
  // position, which the caller keeps at entryStart (the end of the archive
  // it appends to). The name is stored as given. The caller makes sure
  // every offset of the entry fits in 31 bits. False when the write failed;
  // the archive may then hold part of the header.
  [[nodiscard]] bool writeHeader(std::int64_t entryStart, std::string_view name,
                                 std::int32_t fileSize, std::uint32_t cfValue,
                                 std::span<const std::uint8_t> description,
                                 std::int64_t packedLength);

 private:
  FileHandle& archive_;
};

}  // namespace tarnwick
