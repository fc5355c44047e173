// Record application: WriteRecord and the write-back cache the records go through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PatchEngine.h"

namespace engine {

// Starts the record cache for TargetStream: takes the file's length and obtains the
// cache memory (without it, records are written one by one, as they come). Returns
// prOk or prBadTarget (the target's length cannot be told).
PatchResult BeginRecords();

// Reads the record's data (or a run record's value byte) from the patch source and
// writes it at `offset` of the target, through the cache; counts the record and,
// with the log flag of `options` set, adds its log line. `count` is the size of a
// plain record or the length of a run record (runFlag 1).
// Returns prOk, prBadPatch (the patch ended inside the record; nothing of the
// record is applied) or prBadTarget (a write to the target failed: a full disk,
// say; the cache writes out when it is full, so the failure may belong to an
// earlier record).
PatchResult WriteRecord(int32_t offset, int32_t count, uint8_t runFlag, PatchOptions options);

// Writes out everything the cache holds, then, when `cutTo` is not negative and the
// target is longer, cuts the target to `cutTo` bytes; releases the cache. Returns
// prOk or prBadTarget.
PatchResult FinishRecords(int64_t cutTo);

// Gives up the cache without writing it out (a failed run). Harmless when none.
void ReleaseRecords();

// The cache's size in bytes (rounded down to whole blocks, at least one block),
// for every run from the next one on. Tests make it small so that the cache fills
// and writes out in the middle of a run; 0 restores the normal size.
void SetRecordCacheSize(size_t bytes);

}  // namespace engine
