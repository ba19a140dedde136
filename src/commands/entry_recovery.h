// Proves one candidate entry of a damaged archive intact, or refuses it. A
// candidate is the bytes at some position of the file; nothing about where
// the entry was written is trusted. The description gives its own length,
// which places the entry as written (data offset - 18 - n - t); the fields
// must then agree with each other after that shift, and the stream must
// decode to exactly the stored file size within exactly the entry's packed
// bytes, with a matching CF value. Cheap rejections come first: most
// candidates of a search across damage fail on their first bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "archive/entry_format.h"
#include "codec/huffman_tree.h"
#include "codec/stream_decoder.h"
#include "platform/file_handle.h"

namespace tarnwick {

// An entry proven intact, where it stands in the damaged file.
struct RecoveredEntry {
  std::int64_t start = 0;  // offset of its "<"
  std::string name;
  entry_format::HeaderFields fields;  // as stored, offsets unshifted
  std::int32_t headerLength = 0;      // "<" to the end of the field block
  std::int32_t descriptionLength = 0;
  std::array<std::uint8_t, entry_format::kMaxDescriptionLength> description{};
  bool cfChecked = false;  // false: stored without a CF value, decoded only

  std::int64_t packedLength() const { return std::int64_t{fields.nextOffset} - fields.dataOffset; }
  std::int64_t dataStart() const { return start + headerLength + descriptionLength; }
  std::int64_t end() const { return dataStart() + packedLength(); }
  std::span<const std::uint8_t> storedDescription() const {
    return std::span(description).first(static_cast<std::size_t>(descriptionLength));
  }
};

class EntryRecovery final {
 public:
  // Bytes a candidate is judged on before its packed data: the longest
  // header and the longest description.
  static constexpr std::int32_t kCandidateBytes =
      entry_format::kLongestFixedPart + entry_format::kMaxDescriptionLength;

  // input is read (and moved) to decode candidates; inputLength is its size.
  EntryRecovery(FileHandle& input, std::int64_t inputLength);
  EntryRecovery(const EntryRecovery&) = delete;
  EntryRecovery& operator=(const EntryRecovery&) = delete;

  // Whether the entry whose bytes begin at start (bytes: the file from
  // start on, at least kCandidateBytes of it or up to the end of the file)
  // is intact; fills entry when it is. Prints nothing.
  [[nodiscard]] bool prove(std::int64_t start, std::span<const std::uint8_t> bytes,
                           RecoveredEntry& entry);

 private:
  // The header and description checks, which need nothing but the bytes.
  [[nodiscard]] bool fieldsAgree(std::int64_t start, std::span<const std::uint8_t> bytes,
                                 RecoveredEntry& entry) const;
  [[nodiscard]] bool streamDecodes(RecoveredEntry& entry);

  FileHandle& input_;
  std::int64_t inputLength_;
  HuffmanTree tree_;
  StreamDecoder decoder_;
};

}  // namespace tarnwick
