/*
 * Converts between the byte layout of an entry's header and its values. encodeHeader() writes
 * everything up to the packed data, while parseHeader() reads back only the part before the
 * description. The description's length is not stored, so descriptionLengthOf() derives it from
 * the data offset and the place where the field block ended. The functions keep no state, and
 * damage is reported through return values.
 */
#include "archive/entry_format.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace tarnwick::entry_format {

std::vector<std::uint8_t> encodeHeader(std::string_view name, std::int32_t fileSize,
                                       std::uint32_t cfValue, std::uint32_t dataOffset,
                                       std::uint32_t nextOffset,
                                       std::span<const std::uint8_t> description) {
  std::vector<std::uint8_t> header(kFixedBytes + name.size() + description.size());
  header[0] = kNameOpen;
  std::uint8_t* const close = std::copy(name.begin(), name.end(), header.data() + kNameAt);
  *close = kNameClose;
  std::uint8_t* const fields = close + 1;
  storeLe32(fields + kFileSizeAt, static_cast<std::uint32_t>(fileSize));
  storeLe32(fields + kCfValueAt, cfValue);
  storeLe32(fields + kDataOffsetAt, dataOffset);
  storeLe32(fields + kNextOffsetAt, nextOffset);
  std::copy(description.begin(), description.end(), fields + kFieldBlockSize);
  return header;
}

HeaderFields decodeFieldBlock(const std::uint8_t* block) {
  return HeaderFields{
      .fileSize = static_cast<std::int32_t>(loadLe32(block + kFileSizeAt)),
      .cfValue = loadLe32(block + kCfValueAt),
      .dataOffset = static_cast<std::int32_t>(loadLe32(block + kDataOffsetAt)),
      .nextOffset = static_cast<std::int32_t>(loadLe32(block + kNextOffsetAt)),
  };
}

ParsedHeader parseHeader(std::span<const std::uint8_t> bytes) {
  ParsedHeader header;
  if (bytes.empty()) {
    header.result = HeaderParse::incomplete;
    return header;
  }
  // The result is still broken here, its default.
  if (bytes[0] != kNameOpen) return header;
  // ">" is looked for up to just past the longest name.
  const std::size_t nameEndLimit =
      std::min<std::size_t>(bytes.size(), kNameAt + kMaxNameLength + 1);
  const std::uint8_t* const nameBegin = bytes.data() + kNameAt;
  // The first ">" ends the name. With only "<" given, the search covers zero bytes and finds
  // nothing.
  const auto* found =
      static_cast<const std::uint8_t*>(std::memchr(nameBegin, kNameClose, nameEndLimit - kNameAt));
  const std::uint8_t* const close = found != nullptr ? found : bytes.data() + nameEndLimit;
  const auto nameLength = static_cast<std::size_t>(close - nameBegin);
  if (found == nullptr) {
    // Without ">", 101 bytes hold "<" and 100 name bytes, so ">" may still follow: incomplete. A
    // 102nd byte that is not ">" makes the name too long: broken.
    header.result = nameLength > static_cast<std::size_t>(kMaxNameLength) ? HeaderParse::broken
                                                                          : HeaderParse::incomplete;
    return header;
  }
  const std::size_t fieldsAt = kNameAt + nameLength + 1;
  header.name = std::string_view(reinterpret_cast<const char*>(bytes.data()) + kNameAt, nameLength);
  // Cannot wrap below zero: ">" was found inside bytes, so fieldsAt is at most their size.
  if (bytes.size() - fieldsAt < static_cast<std::size_t>(kFieldBlockSize)) {
    header.result = HeaderParse::incomplete;
    return header;
  }
  header.fields = decodeFieldBlock(bytes.data() + fieldsAt);
  header.length = static_cast<std::int32_t>(fieldsAt) + kFieldBlockSize;
  header.result = HeaderParse::complete;
  return header;
}

std::int32_t descriptionLengthOf(std::int64_t fieldsEnd, const HeaderFields& fields) {
  // Subtracted in 64 bits, so a negative data offset cannot overflow. A field block ending at 23
  // with data at 63 gives 40; data at 23 gives 0, hence -1.
  const std::int64_t length = std::int64_t{fields.dataOffset} - fieldsEnd;
  if (length < kMinDescriptionLength || length > kMaxDescriptionLength) return -1;
  return static_cast<std::int32_t>(length);
}

}  // namespace tarnwick::entry_format
