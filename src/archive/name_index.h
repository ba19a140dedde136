// The directory's name lookup: the first record of every stored name, in
// one flat open-addressing table built in a single pass once the scan is
// complete. Looking up a name costs a hash and, as a rule, one probe, with
// no allocation per entry, so a command that checks many names against a
// large archive stays linear in the archive's size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/entry_record.h"
#include "archive/indexed_list.h"

namespace tarnwick {

class NameIndex final {
 public:
  struct Match {
    std::int32_t position;  // in archive order; -1 when the name is not stored
    const EntryRecord* record;
  };

  // Indexes the first record of each name; the records must outlive the
  // index and keep their names.
  void build(const IndexedList<EntryRecord>& entries);
  void clear() { slots_.clear(); }
  bool built() const { return !slots_.empty(); }
  Match find(std::string_view name) const;

 private:
  // 16 bytes: the part of the hash that tells most names apart without
  // looking at them, and the match.
  struct Slot {
    const EntryRecord* record;  // null: empty slot
    std::int32_t position;
    std::uint32_t check;  // high bits of the name's hash
  };

  static std::uint32_t checkOf(std::size_t hash) {
    return static_cast<std::uint32_t>(hash >> (8 * sizeof(std::size_t) - 32));
  }
  std::size_t slotOf(std::size_t hash) const { return hash & (slots_.size() - 1); }

  std::vector<Slot> slots_;  // a power of two, at most half full
};

}  // namespace tarnwick
