// IPS and IPS32: records of offset, size and data (or a run of one byte), a 3-byte
// offset and "EOF" end for IPS, a 4-byte offset and "EEOF" end for IPS32. After an
// IPS "EOF", exactly three bytes are the length the target is cut to.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "FailureCause.h"
#include "PatchReaders.h"
#include "PatchSource.h"
#include "PatchState.h"
#include "RecordWriter.h"
#include "RunControl.h"
#include "ZipPatchSource.h"

namespace engine {

namespace {

// The largest record: a 16-bit size or run length. Each record is read into it
// whole before any of it goes to the writer, so that a patch ending inside a record
// leaves nothing of that record behind. Kept for the program's lifetime so that
// applying a record never allocates.
unsigned char RecordBytes[65535];

// Big-endian fields, assembled byte by byte.
int64_t BigEndian(const unsigned char* bytes, int count) {
  int64_t value = 0;
  for (int i = 0; i < count; ++i) value = value * 256 + bytes[i];
  return value;
}

// What follows "EOF": exactly three bytes are the length the target is cut to;
// any other number of bytes there is ignored. Returns that length, -1 for none, or
// -2 when the patch could not be read.
int64_t TruncationLength() {
  unsigned char tail[3];
  unsigned char more;
  const bool three = ReadPatch(tail, 3) && !ReadPatch(&more, 1);
  if (!State.PatchIsZip && std::ferror(State.PatchStream)) return -2;
  return three ? BigEndian(tail, 3) : -1;
}

// One record: its data read whole, then written. Returns prOk, prBadPatch or
// prBadTarget.
PatchResult ApplyRecord(int64_t offset, int32_t size, PatchOptions options) {
  unsigned char field[2];
  if (size != 0) {
    if (!ReadPatch(RecordBytes, size)) return prBadPatch;
    if (WriteBytes(offset, RecordBytes, static_cast<size_t>(size)) != prOk) return prBadTarget;
    RecordWritten(offset, false, size, options);
    return prOk;
  }
  // The value byte is consumed even for a run of length 0.
  unsigned char value;
  if (!ReadPatch(field, 2) || !ReadPatch(&value, 1)) return prBadPatch;
  const auto count = static_cast<int32_t>(BigEndian(field, 2));
  if (WriteRun(offset, count, value) != prOk) return prBadTarget;
  RecordWritten(offset, true, count, options);
  return prOk;
}

// Reads and applies records up to the end marker. Returns prOk, prBadPatch (the
// patch ends or fails before the marker) or prBadTarget (stopped, or a write to the
// target failed).
PatchResult ReadRecords(PatchOptions options, int offsetBytes, const char* end) {
  const auto endSize = static_cast<int32_t>(std::strlen(end));
  for (;;) {
    if (StopRequested()) {
      SetFailureCause("The run was stopped");
      return prBadTarget;
    }
    unsigned char field[4];
    if (!ReadPatch(field, 3)) return prBadPatch;
    if (endSize == 3 && std::memcmp(field, end, 3) == 0) return prOk;
    if (offsetBytes == 4) {
      if (!ReadPatch(field + 3, 1)) return prBadPatch;
      if (std::memcmp(field, end, 4) == 0) return prOk;
    }
    const int64_t offset = BigEndian(field, offsetBytes);
    if (!ReadPatch(field, 2)) return prBadPatch;
    const auto size = static_cast<int32_t>(BigEndian(field, 2));
    const PatchResult announced = AnnounceRecord(offset, size);
    if (announced != prOk) return announced;
    const PatchResult result = ApplyRecord(offset, size, options);
    if (result != prOk) return result;
  }
}

// The records, written out in the end, then the truncation length (-1 for none).
// Returns the first failure's code, or prOk.
PatchResult Finish(PatchResult result, int64_t cutTo) {
  if (result == prBadTarget) return result;
  // A ZIP entry is read to its end so that its checksum is verified: a damaged
  // patch must never be reported as applied.
  if (result == prOk && State.PatchIsZip) result = FinishZipPatch();
  // After a bad patch the records before it still go out, as they would if each
  // were written as it came; the caller restores the target either way.
  const PatchResult written = FinishRecords(result == prOk ? cutTo : -1);
  return result != prOk ? result : written;
}

}  // namespace

PatchResult ApplyIpsRecords(PatchOptions options) {
  PatchResult result = ReadRecords(options, 3, "EOF");
  int64_t cutTo = -1;
  if (result == prOk) {
    cutTo = TruncationLength();
    if (cutTo == -2) result = prBadPatch;
  }
  return Finish(result, cutTo);
}

// IPS32 has no truncation record: whatever follows "EEOF" is ignored.
PatchResult ApplyIps32Records(PatchOptions options) { return Finish(ReadRecords(options, 4, "EEOF"), -1); }

}  // namespace engine
