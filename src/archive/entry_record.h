// One scanned archive entry, as the directory holds it: the name and the
// header fields the commands use, nothing more, so that a directory of many
// entries stays small. The tree description stays in the archive and is
// read when an entry is decoded (ArchiveDirectory::readDescription).
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

struct EntryRecord {
  // The stored name, owned by the directory. nameData is followed by a zero
  // byte, so it can be printed as a C string (which, like any C string,
  // stops at a zero byte inside the name).
  const char* nameData = "";
  std::uint32_t nameLength = 0;
  std::int32_t fileSize = 0;
  std::int32_t dataOffset = 0;  // absolute offset of the packed data
  std::int32_t nextOffset = 0;  // absolute offset just past the entry
  std::uint32_t cfValue = 0;    // 0xFFFFFFFF: not computed
  std::int32_t descriptionLength = 0;

  std::string_view name() const { return {nameData, nameLength}; }
  // Where the entry begins and the description, which ends at dataOffset.
  std::int64_t descriptionOffset() const { return std::int64_t{dataOffset} - descriptionLength; }
};

}  // namespace tarnwick
