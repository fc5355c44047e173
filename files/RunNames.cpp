// Names of the files a run creates beside its target; the same on every platform.
#include <cstdio>

#include "FileServices.h"

namespace files {

std::string RunTag(const std::string& targetName) {
  // FNV-1a, 64 bits: short, stable across runs and builds, and a fixed length
  // whatever the length of the target's name.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : targetName) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(".varnel-") + text + "-";
}

}  // namespace files
