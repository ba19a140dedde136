#include "archive/name_index.h"

#include <array>
#include <bit>
#include <functional>

namespace tarnwick {

std::size_t NameIndex::hashOf(std::string_view name) {
  return std::hash<std::string_view>{}(name);
}

// The slots of a large table are scattered over more memory than the
// caches hold: the hashes run kAhead records ahead of the insertions, and
// each slot is fetched when its hash is known, so that most insertions find
// their slot at hand.
NameIndex::Match NameIndex::find(std::string_view name) {
  if (slots_.empty() && walkedLookups_ < kWalkedLookups) {
    ++walkedLookups_;
    return walk(name);
  }
  if (slots_.empty()) build();
  return lookUp(name);
}

NameIndex::Match NameIndex::walk(std::string_view name) const {
  for (std::size_t number = 0; number < records_.count(); ++number) {
    const EntryRecord& record = records_.at(number);
    if (record.name() == name) return {static_cast<std::int32_t>(number), &record};
  }
  return {-1, nullptr};
}

void NameIndex::build() {
  const RecordStore& records = records_;
  const std::size_t count = records.count();
  slots_.assign(std::bit_ceil(2 * count + 1), Slot{kEmpty, 0});
  constexpr std::size_t kAhead = 16;
  std::array<std::size_t, kAhead> hashes{};
  for (std::size_t number = 0; number < count + kAhead; ++number) {
    if (number >= kAhead)
      insert(static_cast<std::uint32_t>(number - kAhead), hashes[number % kAhead]);
    if (number < count) {
      const std::size_t hash = hashOf(records.at(number).name());
      __builtin_prefetch(&slots_[slotOf(hash)]);
      hashes[number % kAhead] = hash;
    }
  }
}

void NameIndex::insert(std::uint32_t number, std::size_t hash) {
  const std::uint32_t check = checkOf(hash);
  const std::string_view name = records_.at(number).name();
  for (std::size_t slot = slotOf(hash);; slot = slotOf(slot + 1)) {
    Slot& candidate = slots_[slot];
    if (candidate.number == kEmpty) {
      candidate = {number, check};
      return;
    }
    // A later record of a name already indexed is never the one found.
    if (candidate.check == check && records_.at(candidate.number).name() == name) return;
  }
}

NameIndex::Match NameIndex::lookUp(std::string_view name) const {
  const std::size_t hash = hashOf(name);
  const std::uint32_t check = checkOf(hash);
  for (std::size_t slot = slotOf(hash);; slot = slotOf(slot + 1)) {
    const Slot& candidate = slots_[slot];
    if (candidate.number == kEmpty) return {-1, nullptr};
    const EntryRecord& record = records_.at(candidate.number);
    if (candidate.check == check && record.name() == name)
      return {static_cast<std::int32_t>(candidate.number), &record};
  }
}

}  // namespace tarnwick
