#include "platform/memory_block.h"

#include <sys/mman.h>

#include <cassert>
#include <new>

namespace tarnwick {

MemoryBlock allocateMemoryBlock(std::size_t bytes, bool hugePages) {
  assert(!hugePages || bytes % kHugePageBytes == 0);
  MemoryBlock block(hugePages ? std::aligned_alloc(kHugePageBytes, bytes) : std::malloc(bytes));
  if (block == nullptr) throw std::bad_alloc();
  // Only advice: a refusal leaves ordinary pages, which work the same.
  if (hugePages) (void)::madvise(block.get(), bytes, MADV_HUGEPAGE);
  return block;
}

}  // namespace tarnwick
