// The header is assembled in memory and appended with one write, so a
// failure leaves at most one partial header at the archive's end, which the
// add command cuts back to entryStart().
#include "archive/entry_header_writer.h"

#include <array>

#include "archive/entry_format.h"
#include "platform/byte_order.h"

namespace tarnwick {

bool EntryHeaderWriter::writeHeader(FileHandle& archive, std::string_view name,
                                    std::int32_t fileSize, std::uint32_t cfValue,
                                    std::span<const std::uint8_t> description) {
  archive_ = &archive;
  entryStart_ = archive.seek(0, Origin::end);
  if (entryStart_ < 0) return false;
  placeholderAt_ = entryStart_ + entry_format::nextOffsetFieldAt(name.size());
  // The data follows the placeholder and the description.
  const std::int64_t dataOffset =
      placeholderAt_ + 4 + static_cast<std::int64_t>(description.size());
  return archive.writeAll(
      entry_format::encodeHeader(name, fileSize, cfValue, static_cast<std::uint32_t>(dataOffset),
                                 entry_format::kNextOffsetPlaceholder, description));
}

bool EntryHeaderWriter::patchNextOffset() {
  if (archive_ == nullptr) return false;
  const std::int64_t nextOffset = archive_->seek(0, Origin::current);
  if (nextOffset < 0 || archive_->seek(placeholderAt_, Origin::start) < 0) return false;
  std::array<std::uint8_t, 4> field;
  storeLe32(field.data(), static_cast<std::uint32_t>(nextOffset));
  return archive_->writeAll(field);
}

}  // namespace tarnwick
