// Cache memory on Linux: aligned to large pages and marked for them. Only the
// large pages that lie wholly inside `size` are marked, so the memory in use never
// exceeds `size`.
#include "CacheMemory.h"

#include <cstdlib>

#include <sys/mman.h>

namespace engine {

namespace {

constexpr size_t kLargePage = 2 * 1024 * 1024;

}  // namespace

unsigned char* AllocateCacheMemory(size_t size) {
  const size_t whole = (size + kLargePage - 1) / kLargePage * kLargePage;
  auto* memory = static_cast<unsigned char*>(std::aligned_alloc(kLargePage, whole));
#ifdef MADV_HUGEPAGE
  // Only a hint: without large pages the memory works all the same.
  if (memory && size >= kLargePage) ::madvise(memory, size / kLargePage * kLargePage, MADV_HUGEPAGE);
#endif
  return memory;
}

void FreeCacheMemory(unsigned char* memory) { std::free(memory); }

}  // namespace engine
