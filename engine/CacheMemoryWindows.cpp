// Cache memory on Windows: one ordinary block; large pages there need a privilege
// that a desktop program does not hold.
#include "CacheMemory.h"

#include <cstdlib>

namespace engine {

unsigned char* AllocateCacheMemory(size_t size) { return static_cast<unsigned char*>(std::malloc(size)); }

void FreeCacheMemory(unsigned char* memory) { std::free(memory); }

}  // namespace engine
