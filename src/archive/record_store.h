// Storage for the records of one directory and their names: records in
// blocks, names packed one after another (each followed by a zero byte) in
// large chunks, so that a record costs its own few bytes and its name's
// bytes, with no allocation per entry. Records and names stay where they
// are until clear(); each keeps the number it was added under. Blocks are
// not filled in advance: each byte is first written when its record or
// name is added; past the first block of records, a large archive's can
// be huge-page blocks (directory_memory.h), so that a directory of a few
// entries never pays for a huge page.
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
  // Whether the store may take huge-page blocks once its first block of
  // records is full; it must be empty.
  void allowHugePages(bool allowed) {
    assert(count_ == 0);
    hugePagesAllowed_ = allowed;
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
    const Place place = placeOf(number);
    return static_cast<const EntryRecord*>(recordBlocks_[place.block].get())[place.inBlock];
  }
  void clear() {
    recordBlocks_.clear();
    nameChunks_.clear();
    namesUsed_ = namesAvailable_ = 0;
    count_ = 0;
    hugePages_ = false;
  }

 private:
  // Records lie in their blocks as constructed, never destroyed.
  static_assert(std::is_trivially_destructible_v<EntryRecord>);
  static constexpr std::size_t kRecordBlockShift = 10;  // 1024 records
  static constexpr std::size_t kHugeRecordBlockShift = 16;
  static_assert((sizeof(EntryRecord) << kHugeRecordBlockShift) == kHugePageBytes);
  // Far more than the longest name the scan reads back, as is a huge page.
  static constexpr std::size_t kNameChunkBytes = 64 * 1024;

  static constexpr std::size_t kFirstBlockRecords = std::size_t{1} << kRecordBlockShift;

  // Where record number lies: the first block is always an ordinary one;
  // the blocks after it are all of one kind.
  struct Place {
    std::size_t block;
    std::size_t inBlock;
  };
  Place placeOf(std::size_t number) const {
    if (number < kFirstBlockRecords) return {0, number};
    const std::size_t shift = laterBlockShift();
    const std::size_t later = number - kFirstBlockRecords;
    return {1 + (later >> shift), later & ((std::size_t{1} << shift) - 1)};
  }
  std::size_t laterBlockShift() const {
    return hugePages_ ? kHugeRecordBlockShift : kRecordBlockShift;
  }
  std::size_t nameChunkBytes() const { return hugePages_ ? kHugePageBytes : kNameChunkBytes; }

  EntryRecord* nextRecord(const EntryRecord& fields) {
    if (count_ == kFirstBlockRecords) hugePages_ = hugePagesAllowed_;
    const Place place = placeOf(count_);
    if (place.inBlock == 0) {
      const std::size_t shift = place.block == 0 ? kRecordBlockShift : laterBlockShift();
      recordBlocks_.push_back(allocateMemoryBlock(sizeof(EntryRecord) << shift, hugePages_));
    }
    auto* const records = static_cast<EntryRecord*>(recordBlocks_.back().get());
    return std::construct_at(records + place.inBlock, fields);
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
  bool hugePagesAllowed_ = false;
  bool hugePages_ = false;  // allowed, and the first block is full
};

}  // namespace tarnwick
