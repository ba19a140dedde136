// The header is assembled in memory and appended with one write, so a
// failure leaves at most one partial header at the archive's end, which the
// add command cuts back to entryStart().
#include "archive/entry_header_writer.h"

#include <array>
#include <vector>

#include "archive/entry_format.h"
#include "platform/byte_order.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

void appendLe32(Bytes& bytes, std::uint32_t value) {
  std::array<std::uint8_t, 4> field;
  storeLe32(field.data(), value);
  bytes.insert(bytes.end(), field.begin(), field.end());
}

}  // namespace

bool EntryHeaderWriter::writeHeader(FileHandle& archive, std::string_view name,
                                    std::int32_t fileSize, std::uint32_t cfValue,
                                    std::span<const std::uint8_t> description) {
  archive_ = &archive;
  entryStart_ = archive.seek(0, Origin::end);
  if (entryStart_ < 0) return false;

  Bytes header;
  header.reserve(entry_format::kFixedBytes + name.size() + description.size());
  header.push_back(entry_format::kNameOpen);
  header.insert(header.end(), name.begin(), name.end());
  header.push_back(entry_format::kNameClose);
  appendLe32(header, static_cast<std::uint32_t>(fileSize));
  appendLe32(header, cfValue);
  // p: just after the CF value; the data follows the data offset, the
  // placeholder and the description.
  const std::int64_t afterCfValue = entryStart_ + static_cast<std::int64_t>(header.size());
  placeholderAt_ = afterCfValue + 4;
  appendLe32(header, static_cast<std::uint32_t>(afterCfValue + 8 +
                                                static_cast<std::int64_t>(description.size())));
  appendLe32(header, entry_format::kNextOffsetPlaceholder);
  header.insert(header.end(), description.begin(), description.end());
  return archive.writeAll(header);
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
