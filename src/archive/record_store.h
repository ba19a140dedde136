// Storage for the records of one directory and their names: records in
// blocks, names packed one after another (each followed by a zero byte) in
// large chunks, so that a record costs its own few bytes and its name's
// bytes, with no allocation per entry. Records and names stay where they
// are until clear(); each keeps the number it was added under. Blocks are
// not filled in advance: each byte is first written when its record or
// name is added; for a large archive they can be huge-page blocks
// (directory_memory.h).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "archive/directory_memory.h"
#include "archive/entry_record.h"

namespace tarnwick {

class RecordStore final {
 public:
  // Whether the store takes huge-page blocks; it must be empty.
  void useHugePages(bool hugePages) {
    assert(count_ == 0);
    hugePages_ = hugePages;
  }
  // A record of fields whose name is a copy of name.
  EntryRecord* add(std::string_view name, const EntryRecord& fields) {
    EntryRecord* record = nextRecord(fields);
    record->nameData = copyName(name);
    record->nameLength = static_cast<std::uint32_t>(name.size());
    ++count_;
    return record;
  }
  std::size_t count() const { return count_; }
  // The record added as number (0 = the first); number < count().
  const EntryRecord& at(std::size_t number) const {
    const std::size_t shift = recordBlockShift();
    const std::size_t inBlock = number & ((std::size_t{1} << shift) - 1);
    return static_cast<const EntryRecord*>(recordBlocks_[number >> shift].get())[inBlock];
  }
  void clear() {
    recordBlocks_.clear();
    nameChunks_.clear();
    namesUsed_ = namesAvailable_ = 0;
    count_ = 0;
  }

 private:
  // Records lie in their blocks as constructed, never destroyed.
  static_assert(std::is_trivially_destructible_v<EntryRecord>);
  static constexpr std::size_t kRecordBlockShift = 10;  // 1024 records
  static constexpr std::size_t kHugeRecordBlockShift = 16;
  static_assert((sizeof(EntryRecord) << kHugeRecordBlockShift) == kHugePageBytes);
  // Far more than the longest name the scan reads back, as is a huge page.
  static constexpr std::size_t kNameChunkBytes = 64 * 1024;

  std::size_t recordBlockShift() const {
    return hugePages_ ? kHugeRecordBlockShift : kRecordBlockShift;
  }
  std::size_t nameChunkBytes() const { return hugePages_ ? kHugePageBytes : kNameChunkBytes; }

  EntryRecord* nextRecord(const EntryRecord& fields) {
    const std::size_t shift = recordBlockShift();
    const std::size_t inBlock = count_ & ((std::size_t{1} << shift) - 1);
    if (inBlock == 0)
      recordBlocks_.push_back(allocateMemoryBlock(sizeof(EntryRecord) << shift, hugePages_));
    auto* const records = static_cast<EntryRecord*>(recordBlocks_.back().get());
    return std::construct_at(records + inBlock, fields);
  }

  const char* copyName(std::string_view name) {
    const std::size_t needed = name.size() + 1;
    if (namesAvailable_ - namesUsed_ < needed) {
      namesAvailable_ = nameChunkBytes();
      nameChunks_.push_back(allocateMemoryBlock(namesAvailable_, hugePages_));
      namesUsed_ = 0;
    }
    char* const copy = static_cast<char*>(nameChunks_.back().get()) + namesUsed_;
    std::copy(name.begin(), name.end(), copy);
    copy[name.size()] = '\0';
    namesUsed_ += needed;
    return copy;
  }

  std::vector<MemoryBlock> recordBlocks_;
  std::vector<MemoryBlock> nameChunks_;
  std::size_t namesUsed_ = 0;
  std::size_t namesAvailable_ = 0;  // bytes of the last chunk
  std::size_t count_ = 0;
  bool hugePages_ = false;
};

}  // namespace tarnwick
