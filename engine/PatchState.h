// The engine's record of one run: what it has open, the flags the run set, and
// every other value that lives only as long as a run. Internal to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "FileServices.h"
#include "PatchEngine.h"
#include "ZipEntryInfo.h"

namespace engine {

constexpr size_t kEntryNameSize = 256;

struct ZipTargetRun;

// The record cache (RecordWriter.cpp) maps the start of the target in blocks: the
// cache and everything it needs besides (the record buffer, the block states)
// stay within 16 MiB.
constexpr int64_t kCacheBlockSize = 4096;
constexpr int64_t kCacheReach = 16 * 1024 * 1024 - 128 * 1024;
constexpr int64_t kCacheBlocks = kCacheReach / kCacheBlockSize;

struct RecordCache {
  // kCacheReach bytes, block n of the target at block n; null when the run has no
  // cache (not started, or no memory for it).
  unsigned char* Bytes;
  // Per block: empty, one dirty range [DirtyFrom, DirtyTo) of bytes the records
  // wrote, or whole (every byte as the file will hold it).
  uint8_t States[kCacheBlocks];
  uint16_t DirtyFrom[kCacheBlocks];
  uint16_t DirtyTo[kCacheBlocks];
  // Blocks not empty, and how many there may be before the cache goes out.
  int64_t CachedBlocks;
  int64_t BlockLimit;
  // The target's length on disk, and its length once everything is written out.
  int64_t DiskLength;
  int64_t LogicalEnd;
};

// The patch formats, told by their first bytes.
enum class PatchFormat : uint8_t { Ips, Ips32, Bps, Ups, Ppf1, Ppf2, Ppf3, Vcdiff };

// What a checked format (BPS, UPS) says of itself: the file it was made for, the
// file it makes, and its own length and checksum. Read before anything changes.
struct PatchFacts {
  int64_t PatchSize;
  uint64_t SourceSize;
  uint64_t TargetSize;
  uint32_t SourceCrc;
  uint32_t TargetCrc;
  uint32_t PatchCrc;
};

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

  // A run of several patches: how many, how many are applied in full so far, and
  // the position (from 1) of the one that failed, 0 for none.
  int32_t PatchTotal;
  int32_t PatchesDone;
  int32_t FailedAt;
  // Which patch entry of a ZIP patch is read: 0 (the start value) for the one
  // chosen as always, n for the nth patch entry (SetAllPatchEntries).
  int32_t PatchEntryNumber;
  // The caller's progress callback (may be null).
  ProgressCallback Callback;
  // The name of the file the target path leads to (a ZIP target's archive) and its
  // permission bits, noted when the run opens it: every file the run creates beside
  // the target starts with files::RunTag(TargetName) and is no more open than it.
  std::string TargetName;
  uint32_t TargetPermissions;
  // Its group, which every such file is given (files::kNoGroup when not known).
  int64_t TargetGroup;
  // The folder of the target path as given, held since before the target was
  // opened (HeldTarget::pathFolder): the backup and the log are made in it,
  // through this handle, so that a component of the path swapped for a link
  // during the run leads them nowhere else.
  files::HeldFolder OutputFolder;
  // Records counted for the log and lines written to it. 64-bit: a hostile patch of
  // empty run records reaches 2^31 records long before any size limit.
  uint64_t LogRecords;
  uint64_t LogLines;
  // This file system tells capitals from small letters, so the files are opened and
  // the log and backup names formed under the paths exactly as the caller gave them.
  std::string TargetPath;
  std::string PatchPath;
  // A ZIP target's archive, held open, its private work folder, the new archive and
  // what the run learnt of the entries (ZipTarget.cpp).
  std::shared_ptr<ZipTargetRun> ZipTarget;
  // A ZIP patch's entry is inflated in blocks: the bytes of the current block
  // already handed out and the bytes it holds; the entry's reader, which bounds and
  // checks what it delivers.
  size_t PatchBlockUsed;
  size_t PatchBlockFilled;
  std::optional<EntryData> PatchData;
  // The records on their way to the target.
  RecordCache Records;
  // The patch's format, the bytes of it read so far, and, for a checked format,
  // what it says of itself.
  PatchFormat Format;
  int64_t PatchOffset;
  PatchFacts Facts;
  // The original content of the target, for the formats that copy from it: the
  // caller's safety copy (UseSafetyCopy) or, without one, for a ZIP target, or for
  // a patch after the first of a chain (whose source is what the patches before it
  // made), a temporary copy the run makes itself. Its length and CRC-32.
  intptr_t SafetyCopy;
  bool HasSafetyCopy;
  FILE* OriginalStream;
  int64_t OriginalSize;
  uint32_t OriginalCrc;
  // A copier's header (512 bytes before a console image in a .smc, .sfc, .fig or
  // .swc file) may stand before the bytes a BPS or UPS patch was made for: the
  // CRC-32 of the original after those bytes, taken in the same pass where the
  // file is such a one, and, when the patch matches it, the header's size, kept
  // as it is and skipped by every offset of the patch (0 otherwise).
  bool HeaderCandidate;
  uint32_t OriginalTailCrc;
  int64_t HeaderKept;
  // The result's CRC-32 when the run checked it; the note the caller shows.
  bool Verified;
  uint32_t ResultCrc;
};

// Zero at program start; one run at a time.
extern PatchState State;

// Upper-cases `path` in place (ASCII a-z only) and tells whether its last four bytes
// equal `extension` (given in capitals, with the dot).
bool HasExtension(char* path, const char* extension);

}  // namespace engine
