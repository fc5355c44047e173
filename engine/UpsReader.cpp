// UPS (byuu's "UPS1" format): a source size and a target size, then hunks of a
// skip count and bytes XORed onto the file up to a zero byte, then the CRC32s of
// the source, the target and the patch. The source reads as zeros past its end,
// and the zero that ends a hunk stands for one byte left as it is (a hunk that
// ends at the target's last byte has its zero just past the end, as patches made
// by the common tools do).
//   Only the XORed bytes change: in place, the bytes skipped already hold the
// source's. The file is then cut or grown (with zeros) to the target size.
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

// A hunk's bytes go through here in parts. Kept for the program's lifetime so
// that applying a hunk never allocates.
constexpr size_t kPart = 1 << 16;
unsigned char Patch[kPart];
unsigned char Original[kPart];

PatchResult Bad(const std::string& cause) {
  SetFailureCause(cause);
  return prBadPatch;
}

}  // namespace

PatchResult ReadUpsHeader() {
  if (!ReadNumber(State.Facts.SourceSize) || !ReadNumber(State.Facts.TargetSize)) {
    return Bad("the patch's header is cut short");
  }
  if (State.Facts.SourceSize > INT64_MAX || State.Facts.TargetSize > INT64_MAX) {
    return Bad("the patch names a file larger than any file can be");
  }
  return prOk;
}

PatchResult ApplyUpsRecords(PatchOptions options) {
  const uint64_t targetSize = State.Facts.TargetSize;
  uint64_t output = 0;
  while (BytesBeforeFooter() > 0) {
    if (StopRequested()) {
      SetFailureCause("The run was stopped");
      return prBadTarget;
    }
    uint64_t skip;
    if (!ReadNumber(skip)) return prBadPatch;
    if (output > targetSize || skip > targetSize - output) return Bad("a hunk starts past the target's size");
    output += skip;
    const uint64_t start = output;
    // The hunk's bytes, up to its zero, in parts: each part XORed onto the
    // original and written; the hunk is one record.
    bool announced = false;
    for (bool ended = false; !ended;) {
      size_t part = 0;
      while (part < kPart) {
        if (BytesBeforeFooter() <= 0) return Bad("a hunk runs into the patch's checksums");
        if (!ReadPatch(Patch + part, 1)) return prBadPatch;
        if (Patch[part] == 0) {
          ended = true;
          break;
        }
        ++part;
      }
      // The zero that ends a hunk stands for a byte left as it is, and may stand
      // just past the target's end (it changes nothing there); a byte that
      // changes something may not.
      if (part > targetSize - output) return Bad("a hunk runs past the target's size");
      if (part == 0) continue;
      if (!announced) {
        // The record is announced at its first part: its length is not known yet.
        if (AnnounceRecord(static_cast<int64_t>(start), static_cast<int64_t>(part)) != prOk) return prBadPatch;
        announced = true;
      }
      if (ReadOriginal(output, Original, part) != prOk) return prBadTarget;
      for (size_t i = 0; i < part; ++i) Original[i] ^= Patch[i];
      if (WriteBytes(static_cast<int64_t>(output), Original, part) != prOk) return prBadTarget;
      output += part;
    }
    if (announced) RecordWritten(static_cast<int64_t>(start), false, static_cast<int64_t>(output - start), options);
    output += 1;
  }
  return prOk;
}

}  // namespace engine
