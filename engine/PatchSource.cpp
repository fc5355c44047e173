#include "PatchSource.h"

#include <cstdio>

#include "PatchState.h"
#include "ZipPatchSource.h"

namespace engine {

bool ReadPatch(void* buffer, int32_t count) {
  if (State.PatchIsZip) return ReadZipPatch(buffer, count);
  return std::fread(buffer, 1, static_cast<size_t>(count), State.PatchStream) ==
         static_cast<size_t>(count);
}

}  // namespace engine
