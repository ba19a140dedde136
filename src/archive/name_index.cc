#include "archive/name_index.h"

#include <bit>
#include <functional>

namespace tarnwick {

void NameIndex::build(const IndexedList<EntryRecord>& entries) {
  const auto count = static_cast<std::size_t>(entries.count());
  slots_.assign(std::bit_ceil(2 * count + 1), Slot{nullptr, -1, 0});
  for (std::int32_t position = 0; position < entries.count(); ++position) {
    const EntryRecord* const record = entries.at(position);
    const std::size_t hash = std::hash<std::string_view>{}(record->name());
    const std::uint32_t check = checkOf(hash);
    for (std::size_t slot = slotOf(hash);; slot = slotOf(slot + 1)) {
      Slot& candidate = slots_[slot];
      if (candidate.record == nullptr) {
        candidate = {record, position, check};
        break;
      }
      // A later record of a name already indexed is never the one found.
      if (candidate.check == check && candidate.record->name() == record->name()) break;
    }
  }
}

NameIndex::Match NameIndex::find(std::string_view name) const {
  if (slots_.empty()) return {-1, nullptr};
  const std::size_t hash = std::hash<std::string_view>{}(name);
  const std::uint32_t check = checkOf(hash);
  for (std::size_t slot = slotOf(hash);; slot = slotOf(slot + 1)) {
    const Slot& candidate = slots_[slot];
    if (candidate.record == nullptr) return {-1, nullptr};
    if (candidate.check == check && candidate.record->name() == name)
      return {candidate.position, candidate.record};
  }
}

}  // namespace tarnwick
