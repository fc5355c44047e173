// Record application: the one writer every format's reader hands its records to,
// and the write-back cache the records go through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PatchEngine.h"

namespace engine {

// Starts the record cache for TargetStream: takes the file's length and obtains the
// cache memory (without it, records are written one by one, as they come). Returns
// prOk or prBadTarget (the target's length cannot be told).
PatchResult BeginRecords();

// The one writer behind every format's reader: the reader turns its patch into
// records (bytes or a run of one byte at an offset, copies resolved to bytes) and
// hands each to the four calls below, in this order per record.
//
// Their offsets are the patch's: where the run keeps a copier header
// (State.HeaderKept bytes, see CheckBase), the patch's offset 0 is the first byte
// after it, and the events, the log and the file see the offsets in the file.

// Tells the progress callback that record number PatchCount, of `size` bytes at
// `offset`, comes next (peRecord). Returns prOk, or prBadPatch when the records can
// no longer be counted in 32 bits.
PatchResult AnnounceRecord(int64_t offset, int64_t size);

// Writes `size` bytes at `offset` of the target, through the cache. Returns prOk or
// prBadTarget (a write to the target failed: a full disk, say; the cache writes out
// when it is full, so the failure may belong to an earlier record).
PatchResult WriteBytes(int64_t offset, const unsigned char* data, size_t size);

// Writes `count` bytes of `value` at `offset`. Returns prOk or prBadTarget.
PatchResult WriteRun(int64_t offset, int64_t count, uint8_t value);

// Counts the record and, with the log flag of `options` set, adds its log line.
void RecordWritten(int64_t offset, bool run, int64_t count, PatchOptions options);

// Reads `size` bytes (at a patch offset, as above) of the target as the records have left it so far (the cache's
// bytes where it holds them, the file's elsewhere, zeros past its end). Returns
// prOk or prBadTarget (a read failed).
PatchResult ReadTarget(int64_t offset, unsigned char* data, size_t size);

// Writes out everything the cache holds, then, when `cutTo` is not negative and the
// target is longer, cuts the target to `cutTo` bytes (and with `grow`, lengthens a
// shorter one to it with zeros); releases the cache. Returns prOk or prBadTarget.
PatchResult FinishRecords(int64_t cutTo, bool grow = false);

// A run of several patches: with true, a FinishRecords without a cut (an IPS
// patch's) keeps the cache as it is, and the next BeginRecords goes on with it, so
// that a chain of IPS patches writes each block of the target once. Whatever
// reads the file itself (a checked format's source copy and checks, the closing
// steps) calls FlushRecords first.
void KeepRecords(bool keep);

// Writes out and releases a cache kept for the next patch; KeepRecords is false
// again afterwards. prOk when none is kept; else prOk or prBadTarget.
PatchResult FlushRecords();

// Gives up the cache without writing it out (a failed run). Harmless when none.
void ReleaseRecords();

// The cache's size in bytes (rounded down to whole blocks, at least one block),
// for every run from the next one on. Tests make it small so that the cache fills
// and writes out in the middle of a run; 0 restores the normal size.
void SetRecordCacheSize(size_t bytes);

}  // namespace engine
