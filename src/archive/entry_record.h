// One scanned archive entry, as the directory holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

struct EntryRecord {
  std::string name;
  std::int32_t fileSize = 0;
  std::int32_t dataOffset = 0;  // absolute offset of the packed data
  std::int32_t nextOffset = 0;  // absolute offset just past the entry
  std::uint32_t cfValue = 0;    // 0xFFFFFFFF: not computed
  std::int32_t descriptionLength = 0;
  std::vector<std::uint8_t> description;  // descriptionLength bytes
};

}  // namespace tarnwick
