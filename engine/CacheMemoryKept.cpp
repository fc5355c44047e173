// Cache memory for the fuzz harnesses (see engine/CMakeLists.txt): one block, kept
// with its pages from run to run. The shipped twins give the pages back between
// runs; a harness makes thousands of runs a second, and on each the first write
// to a page given back costs a fault and the zeroing of a 2 MiB large page, more
// than the rest of a small run together. What is cached is the same either way:
// the cache never reads a byte it has not written in the same run.
#include "CacheMemory.h"

#include <cstdlib>

namespace engine {

namespace {

unsigned char* Kept = nullptr;  // the block between two runs
size_t KeptSize = 0;

}  // namespace

unsigned char* AllocateCacheMemory(size_t size) {
  if (Kept && KeptSize == size) {
    unsigned char* memory = Kept;
    Kept = nullptr;
    return memory;
  }
  std::free(Kept);
  Kept = nullptr;
  KeptSize = size;
  return static_cast<unsigned char*>(std::malloc(size));
}

void FreeCacheMemory(unsigned char* memory) {
  if (!memory) return;
  std::free(Kept);
  Kept = memory;
}

}  // namespace engine
