// BPS (byuu's "BPS1" format): a source size, a target size and metadata, then
// actions that build the target from front to back, then the CRC32s of the source,
// the target and the patch. The actions:
//   SourceRead  the source's bytes at the write position: in place, the target
//               already holds them there, so nothing is written;
//   TargetRead  bytes from the patch;
//   SourceCopy  bytes of the source from a position moved by a signed offset;
//   TargetCopy  bytes already written, from a position moved the same way; it may
//               overlap its own output, repeating a pattern.
// Source bytes come from the original (OriginalFile.h), never from the target
// being changed.
#include <algorithm>
#include <cstdint>
#include <string>

#include "FailureCause.h"
#include "OriginalFile.h"
#include "PatchReaders.h"
#include "PatchSource.h"
#include "PatchState.h"
#include "RecordWriter.h"
#include "RunControl.h"

namespace engine {

namespace {

enum Action { kSourceRead = 0, kTargetRead = 1, kSourceCopy = 2, kTargetCopy = 3 };

// The bytes of one action go through here in parts. Kept for the program's
// lifetime so that applying an action never allocates.
constexpr size_t kPart = 1 << 16;
unsigned char Bytes[kPart];

PatchResult Bad(const std::string& cause) {
  SetFailureCause(cause);
  return prBadPatch;
}

// A signed relative offset: the low bit is the sign. Moves `position` by it within
// [0, limit]; false when it would leave that range.
bool Move(uint64_t& position, uint64_t limit) {
  uint64_t data;
  if (!ReadNumber(data)) return false;
  const uint64_t distance = data >> 1;
  if (data & 1) {
    if (distance > position) return false;
    position -= distance;
  } else {
    if (distance > limit - position) return false;
    position += distance;
  }
  return true;
}

// TargetCopy of `length` bytes from `from` to `to` (from < to). Where the copy
// overlaps its output, its output repeats the `to - from` bytes before `to`; so
// either parts no longer than that distance are copied one after another, or the
// pattern is read once and repeated.
PatchResult CopyTarget(uint64_t from, uint64_t to, uint64_t length) {
  const uint64_t distance = to - from;
  if (distance < kPart && distance < length) {
    if (ReadTarget(static_cast<int64_t>(from), Bytes, static_cast<size_t>(distance)) != prOk) return prBadTarget;
    // Whole copies of the pattern fill the buffer; each part then starts where the
    // pattern does.
    const uint64_t span = kPart / distance * distance;
    for (uint64_t at = distance; at < span; ++at) Bytes[at] = Bytes[at - distance];
    for (uint64_t done = 0; done < length;) {
      const uint64_t part = std::min(length - done, span);
      if (WriteBytes(static_cast<int64_t>(to + done), Bytes, static_cast<size_t>(part)) != prOk) return prBadTarget;
      done += part;
    }
    return prOk;
  }
  for (uint64_t done = 0; done < length;) {
    const uint64_t part = std::min<uint64_t>({length - done, kPart, distance});
    if (ReadTarget(static_cast<int64_t>(from + done), Bytes, static_cast<size_t>(part)) != prOk ||
        WriteBytes(static_cast<int64_t>(to + done), Bytes, static_cast<size_t>(part)) != prOk) {
      return prBadTarget;
    }
    done += part;
  }
  return prOk;
}

PatchResult CopySource(uint64_t from, uint64_t to, uint64_t length) {
  for (uint64_t done = 0; done < length;) {
    const auto part = static_cast<size_t>(std::min<uint64_t>(length - done, kPart));
    if (ReadOriginal(from + done, Bytes, part) != prOk ||
        WriteBytes(static_cast<int64_t>(to + done), Bytes, part) != prOk) {
      return prBadTarget;
    }
    done += part;
  }
  return prOk;
}

PatchResult ReadTargetBytes(uint64_t to, uint64_t length) {
  for (uint64_t done = 0; done < length;) {
    const auto part = static_cast<size_t>(std::min<uint64_t>(length - done, kPart));
    if (!ReadPatch(Bytes, static_cast<int32_t>(part))) return prBadPatch;
    if (WriteBytes(static_cast<int64_t>(to + done), Bytes, part) != prOk) return prBadTarget;
    done += part;
  }
  return prOk;
}

}  // namespace

PatchResult ReadBpsHeader() {
  uint64_t metadata = 0;
  if (!ReadNumber(State.Facts.SourceSize) || !ReadNumber(State.Facts.TargetSize) || !ReadNumber(metadata)) {
    return Bad("the patch's header is cut short");
  }
  // File offsets are signed 64-bit numbers.
  if (State.Facts.SourceSize > INT64_MAX || State.Facts.TargetSize > INT64_MAX) {
    return Bad("the patch names a file larger than any file can be");
  }
  if (metadata > static_cast<uint64_t>(std::max<int64_t>(BytesBeforeFooter(), 0))) {
    return Bad("the patch's metadata runs into its checksums");
  }
  for (uint64_t skipped = 0; skipped < metadata;) {
    const auto part = static_cast<int32_t>(std::min<uint64_t>(metadata - skipped, kPart));
    if (!ReadPatch(Bytes, part)) return Bad("the patch's metadata is cut short");
    skipped += static_cast<uint64_t>(part);
  }
  return prOk;
}

PatchResult ApplyBpsRecords(PatchOptions options) {
  const uint64_t sourceSize = State.Facts.SourceSize;
  const uint64_t targetSize = State.Facts.TargetSize;
  uint64_t output = 0;
  uint64_t sourceOffset = 0;
  uint64_t targetOffset = 0;
  while (BytesBeforeFooter() > 0) {
    if (StopRequested()) {
      SetFailureCause("The run was stopped");
      return prBadTarget;
    }
    uint64_t data;
    if (!ReadNumber(data)) return prBadPatch;
    const auto action = static_cast<Action>(data & 3);
    const uint64_t length = (data >> 2) + 1;
    if (length > targetSize - output) return Bad("an action writes past the target's size");
    PatchResult result = prOk;
    switch (action) {
      case kSourceRead:
        if (output + length > sourceSize) return Bad("a SourceRead reads past the source's end");
        // The target holds the source's bytes here: nothing before this point of
        // the output has touched them. Nothing is written, nothing announced.
        output += length;
        continue;
      case kTargetRead:
        if (length > static_cast<uint64_t>(BytesBeforeFooter())) return Bad("a TargetRead runs into the patch's checksums");
        if (AnnounceRecord(static_cast<int64_t>(output), static_cast<int64_t>(length)) != prOk) return prBadPatch;
        result = ReadTargetBytes(output, length);
        break;
      case kSourceCopy:
        if (!Move(sourceOffset, sourceSize) || length > sourceSize - sourceOffset) {
          return Bad("a SourceCopy reads outside the source");
        }
        if (AnnounceRecord(static_cast<int64_t>(output), static_cast<int64_t>(length)) != prOk) return prBadPatch;
        result = CopySource(sourceOffset, output, length);
        sourceOffset += length;
        break;
      case kTargetCopy:
        // Only bytes already written can be copied: the copy starts before the
        // write position (it may run on into its own output).
        if (!Move(targetOffset, targetSize) || targetOffset >= output) {
          return Bad("a TargetCopy reads at or past the write position");
        }
        if (AnnounceRecord(static_cast<int64_t>(output), static_cast<int64_t>(length)) != prOk) return prBadPatch;
        result = CopyTarget(targetOffset, output, length);
        targetOffset += length;
        break;
    }
    if (result != prOk) return result;
    RecordWritten(static_cast<int64_t>(output), false, static_cast<int64_t>(length), options);
    output += length;
  }
  if (output != targetSize) return Bad("the actions end before the target's size");
  return prOk;
}

}  // namespace engine
