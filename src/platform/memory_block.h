// Blocks of memory that may be backed by huge pages. The kernel charges a
// page fault for every 4 KiB page first written to; a block backed by huge
// pages costs one fault per 2 MiB instead, which pays where far more than a
// few of its 4 KiB pages are used.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace tarnwick {

struct FreeMemoryBlock {
  void operator()(void* block) const { std::free(block); }
};
using MemoryBlock = std::unique_ptr<void, FreeMemoryBlock>;

// A block asked for with hugePages is a multiple of this size.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// An uninitialised block of bytes (never null: throws std::bad_alloc like
// operator new). With hugePages, bytes must be a multiple of kHugePageBytes;
// the block is aligned to a huge page and advised to be backed by huge
// pages, which the system may decline.
MemoryBlock allocateMemoryBlock(std::size_t bytes, bool hugePages);

}  // namespace tarnwick
