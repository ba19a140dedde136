// The header is assembled in memory and appended with one write, so a
// failure leaves at most one partial header at the archive's end, which the
// add command cuts back to where the entry began.
#include "archive/entry_header_writer.h"

#include "archive/entry_format.h"

namespace tarnwick {

std::int64_t EntryHeaderWriter::nextOffset(std::int64_t entryStart, std::size_t nameLength,
                                           std::size_t descriptionLength,
                                           std::int64_t packedLength) {
  return entryStart + entry_format::kFixedBytes + static_cast<std::int64_t>(nameLength) +
         static_cast<std::int64_t>(descriptionLength) + packedLength;
}

bool EntryHeaderWriter::writeHeader(std::int64_t entryStart, std::string_view name,
                                    std::int32_t fileSize, std::uint32_t cfValue,
                                    std::span<const std::uint8_t> description,
                                    std::int64_t packedLength) {
  const std::int64_t dataOffset = nextOffset(entryStart, name.size(), description.size(), 0);
  return archive_.writeAll(entry_format::encodeHeader(
      name, fileSize, cfValue, static_cast<std::uint32_t>(dataOffset),
      static_cast<std::uint32_t>(dataOffset + packedLength), description));
}

}  // namespace tarnwick
