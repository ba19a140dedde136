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
// Each field of the block, and where the two offsets lie in it.
inline constexpr std::int32_t kFieldBytes = 4;
inline constexpr std::int32_t kDataOffsetInBlock = 8;
inline constexpr std::int32_t kNextOffsetInBlock = kDataOffsetInBlock + kFieldBytes;
// "<", ">" and the field block.
inline constexpr std::int32_t kFixedBytes = 2 + kFieldBlockSize;
inline constexpr std::int32_t kMinDescriptionLength = 1;
inline constexpr std::int32_t kMaxDescriptionLength = 1000;
// Every offset and size is a signed 32-bit value.
inline constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;

static_assert(kFixedBytes == 18);

// Everything of an entry before its packed data, as stored.
std::vector<std::uint8_t> encodeHeader(std::string_view name, std::int32_t fileSize,
                                       std::uint32_t cfValue, std::uint32_t dataOffset,
                                       std::uint32_t nextOffset,
                                       std::span<const std::uint8_t> description);

}  // namespace tarnwick::entry_format
