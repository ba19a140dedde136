// The directory's name lookup: the first record of every stored name, in
// one flat open-addressing table built in a single pass over the records
// once the scan is complete, one hash per name. Looking up a name costs a
// hash and, as a rule, one probe, with no allocation per entry, so a
// command that checks many names against a large archive stays linear in
// the archive's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/entry_record.h"
#include "archive/record_store.h"

namespace tarnwick {

class NameIndex final {
 public:
  struct Match {
    std::int32_t position;  // in archive order; -1 when the name is not stored
    const EntryRecord* record;
  };

  // Indexes the first record of each name, a record's number in the store
  // being its position; the store must outlive the index and keep its
  // records.
  void build(const RecordStore& records);
  void clear() {
    slots_.clear();
    records_ = nullptr;
  }
  bool built() const { return !slots_.empty(); }
  Match find(std::string_view name) const;

 private:
  // 8 bytes, so that the table of 100 000 names stays within 2 MiB: the
  // record's number and the part of the hash that tells most names apart
  // without looking at them.
  struct Slot {
    std::uint32_t number;  // kEmpty: empty slot
    std::uint32_t check;   // high bits of the name's hash
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  static std::size_t hashOf(std::string_view name);
  static std::uint32_t checkOf(std::size_t hash) {
    return static_cast<std::uint32_t>(hash >> (8 * sizeof(std::size_t) - 32));
  }
  std::size_t slotOf(std::size_t hash) const { return hash & (slots_.size() - 1); }
  void insert(std::uint32_t number, std::size_t hash);

  const RecordStore* records_ = nullptr;
  std::vector<Slot> slots_;  // a power of two, at most half full
};

}  // namespace tarnwick
