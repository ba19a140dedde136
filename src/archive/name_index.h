// The directory's name lookup: the first record of every stored name, in
// one flat open-addressing table built in a single pass over the records
// once the scan is complete, one hash per name. Looking up a name costs a
// hash and, as a rule, one probe, with no allocation per entry, so a
// command that checks many names against a large archive stays linear in
// the archive's size. The first few lookups walk the records instead: for
// a command that names one or two entries, comparing every name costs a
// small part of what hashing every name into a table does.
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

  // Looks names up among the records of the store, a record's number being
  // its position; the store must outlive the index and keep its records
  // while it is used.
  explicit NameIndex(const RecordStore& records) : records_(records) {}
  // Forgets the table, for a store that was cleared or refilled.
  void clear() {
    slots_.clear();
    walkedLookups_ = 0;
  }
  // The first record of exactly this name.
  Match find(std::string_view name);

 private:
  // 8 bytes, so that the table of 100 000 names stays within 2 MiB: the
  // record's number and the part of the hash that tells most names apart
  // without looking at them.
  struct Slot {
    std::uint32_t number;  // kEmpty: empty slot
    std::uint32_t check;   // high bits of the name's hash
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  // Lookups that walk the records before the table is built.
  static constexpr int kWalkedLookups = 3;

  Match walk(std::string_view name) const;
  void build();
  Match lookUp(std::string_view name) const;
  static std::size_t hashOf(std::string_view name);
  static std::uint32_t checkOf(std::size_t hash) {
    return static_cast<std::uint32_t>(hash >> (8 * sizeof(std::size_t) - 32));
  }
  std::size_t slotOf(std::size_t hash) const { return hash & (slots_.size() - 1); }
  void insert(std::uint32_t number, std::size_t hash);

  const RecordStore& records_;
  std::vector<Slot> slots_;  // empty, or a power of two at most half full
  int walkedLookups_ = 0;
};

}  // namespace tarnwick
