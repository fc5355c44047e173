// Cache memory on Linux: aligned to large pages and marked for them. Only the
// large pages that lie wholly inside `size` are marked, so the memory in use never
// exceeds `size`.
//
// The block is obtained once and kept from run to run; between runs its pages go
// back to the system (MADV_DONTNEED), so an idle program holds none of it. Taking
// and giving back 16 MiB on every run costs little on its own, but under
// AddressSanitizer each such allocation fills 2 MiB of shadow memory twice, which
// made the fuzz harnesses (one run per input) a hundred times slower.
#include "CacheMemory.h"

#include <cstdlib>

#include <sys/mman.h>

namespace engine {

namespace {

constexpr size_t kLargePage = 2 * 1024 * 1024;

unsigned char* Kept = nullptr;  // the block between two runs
size_t KeptSize = 0;

size_t Whole(size_t size) { return (size + kLargePage - 1) / kLargePage * kLargePage; }

}  // namespace

unsigned char* AllocateCacheMemory(size_t size) {
  if (Kept && KeptSize == size) {
    unsigned char* memory = Kept;
    Kept = nullptr;
    return memory;
  }
  std::free(Kept);
  Kept = nullptr;
  auto* memory = static_cast<unsigned char*>(std::aligned_alloc(kLargePage, Whole(size)));
#ifdef MADV_HUGEPAGE
  // Only a hint: without large pages the memory works all the same.
  if (memory && size >= kLargePage) ::madvise(memory, size / kLargePage * kLargePage, MADV_HUGEPAGE);
#endif
  KeptSize = size;
  return memory;
}

void FreeCacheMemory(unsigned char* memory) {
  if (!memory) return;
  // The pages' content is never read before the next run writes it (the cache
  // tracks which bytes it holds), so they are simply dropped.
  ::madvise(memory, Whole(KeptSize), MADV_DONTNEED);
  std::free(Kept);
  Kept = memory;
}

}  // namespace engine
