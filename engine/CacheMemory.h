// Memory for the record cache: one large block, obtained once per run. Where the
// system offers it, the block is backed by large pages, so that filling the cache
// costs a handful of page faults instead of one per 4 KiB (on a virtual machine
// each costs some 10 us, 40 ms for the whole cache).
#pragma once

#include <cstddef>

namespace engine {

// Null when the memory cannot be had.
unsigned char* AllocateCacheMemory(size_t size);
void FreeCacheMemory(unsigned char* memory);

}  // namespace engine
