// Hand-built archive bytes for tests and fuzz seeds: entries with any name,
// fields, description and data, laid out as the archive format has them,
// plus raw bytes and cuts for damaged archives. Offsets default to the
// values a healthy archive holds; give them explicitly to damage an entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace tarnwick::test {

struct EntryFields {
  std::string name = {};               // stored between "<" and ">", as is
  std::int32_t fileSize = 0;           // bytes of the stored file
  std::uint32_t cfValue = 0xFFFFFFFF;  // 0xFFFFFFFF: not computed
  Bytes description = {0, 0};          // tree description (default: 2 bytes)
  Bytes data = {};                     // packed code stream
  // Absolute offsets; by default start + 18 + n + t and dataOffset + d.
  // (Every member has an initializer, so designated initializers may leave
  // any of them out.)
  std::optional<std::uint32_t> dataOffset = {};
  std::optional<std::uint32_t> nextOffset = {};
};

class ArchiveBuilder {
 public:
  // Appends one entry and returns the offset it starts at.
  std::uint32_t addEntry(const EntryFields& entry) {
    const auto start = size();
    const std::uint32_t dataOffset = entry.dataOffset.value_or(
        start + 18 + static_cast<std::uint32_t>(entry.name.size() + entry.description.size()));
    const std::uint32_t nextOffset =
        entry.nextOffset.value_or(dataOffset + static_cast<std::uint32_t>(entry.data.size()));
    bytes_.push_back('<');
    addBytes(entry.name);
    bytes_.push_back('>');
    addLe32(static_cast<std::uint32_t>(entry.fileSize));  // file size
    addLe32(entry.cfValue);                               // CF value
    addLe32(dataOffset);                                  // data offset
    addLe32(nextOffset);                                  // next offset
    addBytes(entry.description);
    addBytes(entry.data);
    return start;
  }

  // Arbitrary bytes: garbage between entries, or a header built by hand.
  void addBytes(std::string_view bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void addBytes(const Bytes& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void addLe32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
  }

  // Cuts the archive to its first length bytes (a truncated archive).
  void truncateTo(std::size_t length) { bytes_.resize(length); }

  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  const Bytes& bytes() const { return bytes_; }
  void writeTo(const std::filesystem::path& path) const { writeBytes(path, bytes_); }

 private:
  Bytes bytes_;
};

}  // namespace tarnwick::test
