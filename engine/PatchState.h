// The engine's record of one run: what it has open, the flags the run set, and
// every other value that lives only as long as a run. Internal to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "PatchEngine.h"

namespace engine {

constexpr size_t kEntryNameSize = 256;

struct PatchState {
  int32_t PatchCount;
  char TargetEntryName[kEntryNameSize];
  char PatchEntryName[kEntryNameSize];
  uint8_t PatchIsZip;
  uint8_t TargetIsZip;
  FILE* TargetStream;
  FILE* PatchStream;
  FILE* LogStream;
  zipFile OutputArchive;
  unzFile PatchArchive;

  // The rest is this implementation's own; each field is set by the run that uses
  // it and cleared again by ReleaseRun when the run ends.

  // The caller's progress callback (may be null).
  ProgressCallback Callback;
  // This file system tells capitals from small letters, so the files are opened and
  // the log and backup names formed under the paths exactly as the caller gave them.
  std::string TargetPath;
  std::string PatchPath;
};

// Zero at program start; one run at a time.
extern PatchState State;

// Upper-cases `path` in place (ASCII a-z only) and tells whether its last four bytes
// equal `extension` (given in capitals, with the dot).
bool HasExtension(char* path, const char* extension);

}  // namespace engine
