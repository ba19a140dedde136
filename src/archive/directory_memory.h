// Memory for the records, names and list items of a directory. At 100 000
// entries the first touches of ordinary pages cost about a third of what
// reading the archive does, so the directory of a large archive takes
// blocks backed by huge pages (platform/memory_block.h).
#pragma once

#include <cstdint>

#include "platform/memory_block.h"

namespace tarnwick {

// Whether the directory of an archive of length bytes takes huge-page
// blocks: from this length on an archive of small entries has tens of
// thousands of them, and one of large entries leaves at worst a few huge
// pages mostly unused.
inline bool hugePagesPayFor(std::int64_t length) {
  return length >= std::int64_t{16} << 20;
}

// Entries a directory holds in ordinary pages before it takes huge ones:
// an archive of a few large entries then costs no huge page at all.
inline constexpr std::int32_t kEntriesBeforeHugePages = 1024;

}  // namespace tarnwick
