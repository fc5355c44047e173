// ReadPatch: the run's reads from the patch, whichever source holds it.
#pragma once

#include <cstdint>

namespace engine {

// Reads exactly `count` bytes from the patch source (the plain stream, or the open
// entry of the patch archive). False when fewer arrived: the patch ended early, a
// read failed, or the archive entry's data is damaged.
bool ReadPatch(void* buffer, int32_t count);

}  // namespace engine
