#include "archive/name_index.h"

#include <bit>
#include <functional>

namespace tarnwick {

void NameIndex::build(const IndexedList<EntryRecord>& entries) {
  const auto count = static_cast<std::size_t>(entries.count());
  slots_.assign(std::bit_ceil(2 * count + 1), Slot{0, {-1, nullptr}});
  for (std::int32_t position = 0; position < entries.count(); ++position) {
    const EntryRecord* const record = entries.at(position);
    const std::size_t hash = std::hash<std::string_view>{}(record->name);
    for (std::size_t slot = slotOf(hash);; slot = slotOf(slot + 1)) {
      Slot& candidate = slots_[slot];
      if (candidate.match.record == nullptr) {
        candidate = {hash, {position, record}};
        break;
      }
      // A later record of a name already indexed is never the one found.
      if (candidate.hash == hash && candidate.match.record->name == record->name) break;
    }
  }
}

NameIndex::Match NameIndex::find(std::string_view name) const {
  if (slots_.empty()) return {-1, nullptr};
  const std::size_t hash = std::hash<std::string_view>{}(name);
  for (std::size_t slot = slotOf(hash);; slot = slotOf(slot + 1)) {
    const Slot& candidate = slots_[slot];
    if (candidate.match.record == nullptr) return {-1, nullptr};
    if (candidate.hash == hash && candidate.match.record->name == name) return candidate.match;
  }
}

}  // namespace tarnwick
