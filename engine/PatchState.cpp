// The state record, the extension test, the patch reader and the release routine.
#include "PatchState.h"

#include <cstring>

#include "FileServices.h"
#include "ZipPatchSource.h"
#include "ZipTarget.h"

PatchState State;

bool HasExtension(char* path, const char* extension) {
  size_t length = 0;
  for (char* p = path; *p; ++p, ++length) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  if (length < 4) return false;
  return std::memcmp(path + length - 4, extension, 4) == 0;
}

bool ReadPatch(void* buffer, int32_t count) {
  if (State.PatchIsZip) return ReadZipPatch(buffer, count);
  return std::fread(buffer, 1, static_cast<size_t>(count), State.PatchStream) ==
         static_cast<size_t>(count);
}

void ReleaseRun() {
  if (State.TargetStream) {
    std::fclose(State.TargetStream);
    State.TargetStream = nullptr;
  }
  if (State.PatchStream) {
    std::fclose(State.PatchStream);
    State.PatchStream = nullptr;
  }
  if (State.PatchArchive) {
    unzClose(State.PatchArchive);
    State.PatchArchive = nullptr;
  }
  if (State.LogStream) {
    std::fclose(State.LogStream);
    State.LogStream = nullptr;
  }
  AbandonZipTarget();
  State.PatchCount = 0;
}
