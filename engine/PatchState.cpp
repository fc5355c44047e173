// The state record and the extension test.
#include "PatchState.h"

#include <cstring>

namespace engine {

PatchState State;

bool HasExtension(char* path, const char* extension) {
  size_t length = 0;
  for (char* p = path; *p; ++p, ++length) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  if (length < 4) return false;
  return std::memcmp(path + length - 4, extension, 4) == 0;
}

}  // namespace engine
