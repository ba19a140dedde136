// Storage for the records of one directory and their names: records in
// blocks, names packed one after another (each followed by a zero byte) in
// large chunks, so that a record costs its own few bytes and its name's
// bytes, with no allocation per entry. Records and names stay where they
// are until clear(); each keeps the number it was added under.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "archive/entry_record.h"

namespace tarnwick {

class RecordStore final {
 public:
  // A record of fields whose name is a copy of name.
  EntryRecord* add(std::string_view name, const EntryRecord& fields) {
    EntryRecord* record = nextRecord();
    *record = fields;
    record->nameData = copyName(name);
    record->nameLength = static_cast<std::uint32_t>(name.size());
    ++count_;
    return record;
  }
  std::size_t count() const { return count_; }
  // The record added as number (0 = the first); number < count().
  const EntryRecord& at(std::size_t number) const {
    return recordBlocks_[number / kRecordsPerBlock][number % kRecordsPerBlock];
  }
  void clear() {
    recordBlocks_.clear();
    nameChunks_.clear();
    recordsUsed_ = kRecordsPerBlock;
    namesUsed_ = kNameChunkBytes;
    count_ = 0;
  }

 private:
  static constexpr std::size_t kRecordsPerBlock = 1024;
  // Far more than the longest name the scan reads back.
  static constexpr std::size_t kNameChunkBytes = 64 * 1024;

  EntryRecord* nextRecord() {
    if (recordsUsed_ == kRecordsPerBlock) {
      recordBlocks_.push_back(std::make_unique<EntryRecord[]>(kRecordsPerBlock));
      recordsUsed_ = 0;
    }
    return &recordBlocks_.back()[recordsUsed_++];
  }

  const char* copyName(std::string_view name) {
    const std::size_t needed = name.size() + 1;
    if (kNameChunkBytes - namesUsed_ < needed) {
      nameChunks_.push_back(std::make_unique<char[]>(kNameChunkBytes));
      namesUsed_ = 0;
    }
    char* const copy = nameChunks_.back().get() + namesUsed_;
    std::copy(name.begin(), name.end(), copy);
    copy[name.size()] = '\0';
    namesUsed_ += needed;
    return copy;
  }

  std::vector<std::unique_ptr<EntryRecord[]>> recordBlocks_;
  std::vector<std::unique_ptr<char[]>> nameChunks_;
  std::size_t recordsUsed_ = kRecordsPerBlock;
  std::size_t namesUsed_ = kNameChunkBytes;
  std::size_t count_ = 0;
};

}  // namespace tarnwick
