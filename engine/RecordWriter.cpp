// Record application through a write-back cache of whole blocks.
//
// A patch of small records costs one system call per record when each is written
// as it comes, which is nearly all of such a run's time. The records are applied to
// a cache instead and the cache goes out in a few large writes when it is full and
// at the end of the records. An IPS record cannot reach past 16 MiB + 64 KiB, so the
// cache simply maps the start of the target, nearly 16 MiB, block for block (block n
// of the file is block n of the cache); bytes beyond it (rare for IPS, the bulk of a
// large BPS, UPS or IPS32 target) are written as they come. Every format's reader
// goes through the same four calls: announce a record, write its bytes (or a run of
// one byte), mark it written; and read back what is already written, for copies.
//
// The file must end up exactly as record-by-record writing leaves it:
// - a block holds either one dirty range (bytes the records wrote) or the whole
//   block; the rest of a block is read from the file only when a record leaves a
//   gap in it, so bytes that records cover are never read, records that follow one
//   another need no reads at all, and only the dirty bytes are written;
// - bytes between the file's old end and a record are zeros, as the file system
//   gives them;
// - nothing is written past the end of the furthest record (or the old end), so a
//   block past the end never lengthens the file with bytes of its own.
#include "RecordWriter.h"

#include <algorithm>
#include <cstring>

#include "BlockSums.h"
#include "CacheMemory.h"
#include "FailureCause.h"
#include "FileServices.h"
#include "PatchLog.h"
#include "PatchSource.h"
#include "PatchState.h"

namespace engine {

namespace {

enum BlockState : uint8_t { kEmpty, kPartial, kWhole };

// A run of several patches: FinishRecords without a cut keeps the cache for the
// next patch (KeepRecords), and the cache is then carried into it.
bool KeepForNext = false;
bool Carried = false;

// Writes of this size or more go straight to the file (see WriteBytes).
constexpr int32_t kLargeRecord = 32 * 1024;

RecordCache& Cache = State.Records;

// A run of one byte goes out from here, in parts of this size. Kept for the
// program's lifetime, like the block buffer, so that applying a record never
// allocates.
unsigned char RunBytes[65536];
unsigned char BlockBytes[kCacheBlockSize];

bool TargetFailed() {
  SetSystemFailureCause(files::LastError());
  return false;
}

bool WriteOut(int64_t offset, const unsigned char* data, size_t size) {
  // Noted before the write: a write that fails part way has changed the block too.
  NoteTargetWrite(offset, static_cast<int64_t>(size));
  if (!files::WriteAt(State.TargetStream, offset, data, size)) return TargetFailed();
  Cache.DiskLength = std::max(Cache.DiskLength, offset + static_cast<int64_t>(size));
  return true;
}

// Completes a partial block with the file's bytes outside its dirty range (zeros
// past the file's end).
bool Fill(int64_t block) {
  const int64_t start = block * kCacheBlockSize;
  const int64_t want = std::clamp<int64_t>(Cache.DiskLength - start, 0, kCacheBlockSize);
  int64_t got = 0;
  if (want > 0) {
    got = files::ReadAt(State.TargetStream, start, BlockBytes, static_cast<size_t>(want));
    if (got < 0) return TargetFailed();
  }
  std::memset(BlockBytes + got, 0, static_cast<size_t>(kCacheBlockSize - got));
  unsigned char* cached = Cache.Bytes + start;
  std::memcpy(cached, BlockBytes, Cache.DirtyFrom[block]);
  std::memcpy(cached + Cache.DirtyTo[block], BlockBytes + Cache.DirtyTo[block], static_cast<size_t>(kCacheBlockSize - Cache.DirtyTo[block]));
  Cache.States[block] = kWhole;
  return true;
}

// Writes every block the cache holds and empties the cache. Neighbouring blocks go
// out in one write where the bytes on both sides of their boundary are dirty; so a
// write starts where its first block is dirty from and ends where its last one is
// dirty to, with no gap inside, and nothing is read: a patch that changes a few
// bytes here and there writes those bytes and no others.
bool WriteCache() {
  auto dirtyToEnd = [](int64_t b) { return Cache.States[b] == kWhole || Cache.DirtyTo[b] == kCacheBlockSize; };
  auto dirtyFromStart = [](int64_t b) { return Cache.States[b] == kWhole || Cache.DirtyFrom[b] == 0; };
  bool ok = true;
  int64_t block = 0;
  while (ok && block < kCacheBlocks) {
    if (Cache.States[block] == kEmpty) {
      ++block;
      continue;
    }
    const int64_t first = block++;
    while (block < kCacheBlocks && Cache.States[block] != kEmpty && dirtyToEnd(block - 1) && dirtyFromStart(block)) {
      ++block;
    }
    const int64_t last = block - 1;
    const int64_t start = first * kCacheBlockSize + (Cache.States[first] == kPartial ? Cache.DirtyFrom[first] : 0);
    const int64_t end = std::min(last * kCacheBlockSize + (Cache.States[last] == kPartial ? Cache.DirtyTo[last] : kCacheBlockSize),
                                 Cache.LogicalEnd);
    ok = WriteOut(start, Cache.Bytes + start, static_cast<size_t>(end - start));
  }
  std::memset(Cache.States, kEmpty, sizeof Cache.States);
  Cache.CachedBlocks = 0;
  return ok;
}

// Makes block `block` ready to take the bytes [from, to) of it: taken into the
// cache (written out first if full), or its dirty range widened, or completed from
// the file when the new bytes would leave a gap in it.
bool Prepare(int64_t block, uint16_t from, uint16_t to) {
  switch (Cache.States[block]) {
    case kEmpty:
      if (Cache.CachedBlocks == Cache.BlockLimit && !WriteCache()) return false;
      ++Cache.CachedBlocks;
      Cache.States[block] = kPartial;
      Cache.DirtyFrom[block] = from;
      Cache.DirtyTo[block] = to;
      break;
    case kPartial:
      if (to < Cache.DirtyFrom[block] || from > Cache.DirtyTo[block]) return Fill(block);
      Cache.DirtyFrom[block] = std::min(Cache.DirtyFrom[block], from);
      Cache.DirtyTo[block] = std::max(Cache.DirtyTo[block], to);
      break;
    case kWhole:
      break;
  }
  if (Cache.DirtyFrom[block] == 0 && Cache.DirtyTo[block] == kCacheBlockSize) Cache.States[block] = kWhole;
  return true;
}

// A setting for every run from the next one on, not part of a run.
size_t CacheSize = 0;  // 0: the normal size, the whole reach

// WriteBytes at a file offset.
PatchResult PutBytes(int64_t offset, const unsigned char* data, size_t size) {
  const int64_t end = offset + static_cast<int64_t>(size);
  // Before any part of the bytes is cached: a cache that fills in the middle of
  // them writes out up to here.
  if (size > 0) Cache.LogicalEnd = std::max(Cache.LogicalEnd, end);
  // A large write goes straight out, and only the blocks the cache holds take its
  // bytes too, so that they stay what the file will hold. Smaller ones go into the
  // cache, which takes in whatever blocks they touch.
  const bool large = size >= static_cast<size_t>(kLargeRecord);
  if (large && !WriteOut(offset, data, size)) return prBadTarget;
  int64_t at = offset;
  const int64_t cachedEnd = Cache.Bytes ? std::min(end, kCacheReach) : at;
  while (at < cachedEnd) {
    const int64_t block = at / kCacheBlockSize;
    const auto from = static_cast<uint16_t>(at - block * kCacheBlockSize);
    const auto to = static_cast<uint16_t>(std::min(kCacheBlockSize, cachedEnd - block * kCacheBlockSize));
    if (!large || Cache.States[block] != kEmpty) {
      if (!Prepare(block, from, to)) return prBadTarget;
      std::memcpy(Cache.Bytes + at, data + (at - offset), to - from);
    }
    at += to - from;
  }
  if (!large && at < end && !WriteOut(at, data + (at - offset), static_cast<size_t>(end - at))) {
    return prBadTarget;
  }
  return prOk;
}

}  // namespace

PatchResult BeginRecords() {
  // The patch before this one left its records in the cache: they go on from there.
  if (Carried) {
    Carried = false;
    return prOk;
  }
  ReleaseRecords();
  Cache.DiskLength = files::FileLength(State.TargetStream);
  if (Cache.DiskLength < 0) {
    SetSystemFailureCause(files::LastError());
    return prBadTarget;
  }
  Cache.LogicalEnd = Cache.DiskLength;
  // Without the memory the records still go out, one write each.
  Cache.Bytes = AllocateCacheMemory(static_cast<size_t>(kCacheReach));
  const int64_t size = CacheSize ? std::min(static_cast<int64_t>(CacheSize), kCacheReach) : kCacheReach;
  Cache.BlockLimit = std::max<int64_t>(1, size / kCacheBlockSize);
  return prOk;
}

PatchResult AnnounceRecord(int64_t offset, int64_t size) {
  offset += State.HeaderKept;
  // Records are numbered in 32 bits: a patch with more (16 GiB of empty runs) is
  // refused rather than numbered wrongly.
  if (State.PatchCount == INT32_MAX) {
    SetFailureCause("the patch holds more records than can be counted");
    return prBadPatch;
  }
  // The progress event carries 32-bit values, as it always has; a record past
  // 2 GiB is shown at its offset's low 32 bits.
  if (State.Callback) {
    State.Callback(static_cast<int32_t>(offset), static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)),
                   State.PatchCount, peRecord);
  }
  return prOk;
}

PatchResult WriteBytes(int64_t offset, const unsigned char* data, size_t size) {
  return PutBytes(offset + State.HeaderKept, data, size);
}

PatchResult WriteRun(int64_t offset, int64_t count, uint8_t value) {
  offset += State.HeaderKept;
  std::memset(RunBytes, value, static_cast<size_t>(std::min<int64_t>(count, sizeof RunBytes)));
  for (int64_t done = 0; done < count;) {
    const int64_t part = std::min<int64_t>(count - done, sizeof RunBytes);
    if (PutBytes(offset + done, RunBytes, static_cast<size_t>(part)) != prOk) return prBadTarget;
    done += part;
  }
  return prOk;
}

void RecordWritten(int64_t offset, bool run, int64_t count, PatchOptions options) {
  offset += State.HeaderKept;
  ++State.PatchCount;
  if (LogRequested(options)) WriteLogRecord(offset, run, count);
}

PatchResult ReadTarget(int64_t offset, unsigned char* data, size_t size) {
  offset += State.HeaderKept;
  const int64_t end = offset + static_cast<int64_t>(size);
  int64_t at = offset;
  while (at < end) {
    const int64_t block = at / kCacheBlockSize;
    const int64_t blockEnd = std::min(end, (block + 1) * kCacheBlockSize);
    unsigned char* out = data + (at - offset);
    const auto part = static_cast<size_t>(blockEnd - at);
    if (Cache.Bytes && at < kCacheReach && Cache.States[block] != kEmpty) {
      // A partial block is completed first: the bytes asked for may lie on both
      // sides of its dirty range.
      if (Cache.States[block] == kPartial && !Fill(block)) return prBadTarget;
      std::memcpy(out, Cache.Bytes + at, part);
    } else {
      // Not cached: the file holds it (zeros past its end, as the file system
      // would give them once the file grows).
      const int64_t got = at < Cache.DiskLength ? files::ReadAt(State.TargetStream, at, out, part) : 0;
      if (got < 0) {
        TargetFailed();
        return prBadTarget;
      }
      std::memset(out + got, 0, part - static_cast<size_t>(got));
    }
    at = blockEnd;
  }
  return prOk;
}

PatchResult FinishRecords(int64_t cutTo, bool grow) {
  if (KeepForNext && cutTo < 0) {
    Carried = true;
    return prOk;
  }
  bool ok = !Cache.Bytes || WriteCache();
  if (ok && cutTo >= 0 && (Cache.LogicalEnd > cutTo || (grow && Cache.LogicalEnd < cutTo))) {
    ok = files::SetFileLength(State.TargetStream, cutTo) || TargetFailed();
  }
  ReleaseRecords();
  return ok ? prOk : prBadTarget;
}

void KeepRecords(bool keep) { KeepForNext = keep; }

PatchResult FlushRecords() {
  if (!Carried) return prOk;
  Carried = false;
  KeepForNext = false;
  return FinishRecords(-1);
}

void ReleaseRecords() {
  Carried = false;
  KeepForNext = false;
  FreeCacheMemory(Cache.Bytes);
  Cache.Bytes = nullptr;
  std::memset(Cache.States, kEmpty, sizeof Cache.States);
  Cache.CachedBlocks = 0;
}

void SetRecordCacheSize(size_t bytes) { CacheSize = bytes; }

}  // namespace engine
