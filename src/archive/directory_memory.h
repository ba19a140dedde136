// Memory for the records and names of a directory. The kernel charges a
// page fault for every 4 KiB page a scan first writes to, and at 100 000
// entries those faults cost about a third of what reading the archive does;
// a block backed by huge pages costs one fault per 2 MiB instead. A huge
// page pays only where far more than a few of its 4 KiB pages are used, so
// the directory asks for them for large archives alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tarnwick {

struct FreeMemoryBlock {
  void operator()(void* block) const { std::free(block); }
};
using MemoryBlock = std::unique_ptr<void, FreeMemoryBlock>;

// Whether the directory of an archive of length bytes takes huge-page
// blocks: from this length on an archive of small entries has tens of
// thousands of them, and one of large entries leaves at worst a few huge
// pages mostly unused.
inline bool hugePagesPayFor(std::int64_t length) {
  return length >= std::int64_t{16} << 20;
}

// A block asked for with hugePages is a multiple of this size.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// An uninitialised block of bytes (never null: throws std::bad_alloc like
// operator new). With hugePages, bytes must be a multiple of kHugePageBytes;
// the block is aligned to a huge page and advised to be backed by huge
// pages, which the system may decline.
MemoryBlock allocateMemoryBlock(std::size_t bytes, bool hugePages);

}  // namespace tarnwick
