// The engine's module-level record of one run: what it has open, the flags the run
// set, and the two helpers every engine piece shares (HasExtension, ReadPatch).
// Internal to the engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "PatchEngine.h"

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

  // This file system tells capitals from small letters, so the files are opened and
  // the log and backup names formed under the paths exactly as the caller gave them.
  std::string TargetPath;
  std::string PatchPath;
  // A ZIP target's private folder for this run (working file, new archive); removed
  // with everything in it when the run ends, whatever its result.
  std::string WorkFolder;
  // The archive file a ZIP target's path leads to (through any links): the new
  // archive replaces that file, so a link keeps pointing at the patched archive.
  std::string ArchiveFile;
  // General-purpose flags of a ZIP target's first entry.
  uint32_t TargetEntryFlags;
};

extern PatchState State;

// Upper-cases `path` in place (ASCII a-z only) and tells whether its last four bytes
// equal `extension` (given in capitals, with the dot).
bool HasExtension(char* path, const char* extension);

// Reads exactly `count` bytes from the patch source (the plain stream, or the open
// entry of the patch archive). False when fewer arrived: the patch ended early, a
// read failed, or the archive entry's data is damaged.
bool ReadPatch(void* buffer, int32_t count);

// Closes whatever the run has open, in the order TargetStream, PatchStream,
// PatchArchive, LogStream, then gives up an unfinished OutputArchive and removes the
// run's private folder. Sets PatchCount back to 0. Used on every failure return.
void ReleaseRun();
