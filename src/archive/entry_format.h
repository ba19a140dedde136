// The byte layout of an archive: a plain sequence of entries from offset 0,
// no archive header, no index. One entry is
//   "<" name ">" fileSize cfValue dataOffset nextOffset description data
// with every integer 32-bit little-endian, dataOffset = start + 18 + n + t
// and nextOffset = dataOffset + packed length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick::entry_format {

inline constexpr std::uint8_t kNameOpen = '<';
inline constexpr std::uint8_t kNameClose = '>';
// Longest name the scanner reads back.
inline constexpr std::int32_t kMaxNameLength = 100;
// fileSize, cfValue, dataOffset, nextOffset.
inline constexpr std::int32_t kFieldBlockSize = 16;
// The bytes of "<" and ">" around the name.
inline constexpr std::int32_t kNameDelimiterBytes = 2;
// "<", ">" and the field block.
inline constexpr std::int32_t kFixedBytes = kNameDelimiterBytes + kFieldBlockSize;
inline constexpr std::int32_t kMinDescriptionLength = 1;
inline constexpr std::int32_t kMaxDescriptionLength = 1000;
// Every offset and size is a signed 32-bit value.
inline constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;

static_assert(kFixedBytes == 18);

// Where the name begins, after "<".
inline constexpr std::int32_t kNameAt = 1;
// Where each field lies in the field block that follows ">"; each is
// kFieldBytes long.
inline constexpr std::int32_t kFieldBytes = 4;
inline constexpr std::int32_t kFileSizeAt = 0;
inline constexpr std::int32_t kCfValueAt = kFileSizeAt + kFieldBytes;
inline constexpr std::int32_t kDataOffsetAt = kCfValueAt + kFieldBytes;
inline constexpr std::int32_t kNextOffsetAt = kDataOffsetAt + kFieldBytes;
static_assert(kNextOffsetAt + kFieldBytes == kFieldBlockSize);
// The longest run of header bytes before the description: "<", the longest
// name, ">" and the field block.
inline constexpr std::int32_t kLongestFixedPart = kFixedBytes + kMaxNameLength;

// The four integers of the field block, as stored.
struct HeaderFields {
  std::int32_t fileSize = 0;
  std::uint32_t cfValue = 0;
  std::int32_t dataOffset = 0;
  std::int32_t nextOffset = 0;
};

enum class HeaderParse {
  complete,    // "<", a name, ">" and the whole field block are there
  incomplete,  // the bytes end before the field block does, nothing broken so far
  broken,      // not "<" first, or no ">" within kMaxNameLength name bytes
};

// The part of an entry before its description, read from bytes that begin
// where the entry is taken to begin. name points into those bytes.
struct ParsedHeader {
  HeaderParse result = HeaderParse::broken;
  std::string_view name;
  HeaderFields fields;
  // Bytes from "<" to the end of the field block: kFixedBytes + name size.
  std::int32_t length = 0;
};

// The one reading of a header's fixed part, shared by everything that reads
// archives. Looks at no more than kLongestFixedPart bytes.
ParsedHeader parseHeader(std::span<const std::uint8_t> bytes);

HeaderFields decodeFieldBlock(const std::uint8_t* block);

// The description length of a header whose field block ends at fieldsEnd,
// as the data offset gives it; -1 outside kMinDescriptionLength ...
// kMaxDescriptionLength.
std::int32_t descriptionLengthOf(std::int64_t fieldsEnd, const HeaderFields& fields);

// Everything of an entry before its packed data, as stored.
std::vector<std::uint8_t> encodeHeader(std::string_view name, std::int32_t fileSize,
                                       std::uint32_t cfValue, std::uint32_t dataOffset,
                                       std::uint32_t nextOffset,
                                       std::span<const std::uint8_t> description);

}  // namespace tarnwick::entry_format
