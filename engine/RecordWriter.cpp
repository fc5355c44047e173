// Record application. A record's bytes are gathered and written in one positioned
// write instead of byte by byte: the file ends up the same, a file system grows the
// file and fills any gap with zeros either way, and it is hundreds of times faster.
#include "RecordWriter.h"

#include <cstring>

#include "FailureCause.h"
#include "FileServices.h"
#include "PatchLog.h"
#include "PatchSource.h"
#include "PatchState.h"

namespace engine {

namespace {

// The largest record: a 16-bit size or run length. Kept for the program's lifetime
// so that applying a record never allocates.
unsigned char RecordBytes[65535];

}  // namespace

PatchResult WriteRecord(int32_t offset, int32_t count, uint8_t runFlag, PatchOptions options) {
  if (runFlag) {
    // The value byte is consumed even for a run of length 0.
    unsigned char value;
    if (!ReadPatch(&value, 1)) return prBadPatch;
    std::memset(RecordBytes, value, static_cast<size_t>(count));
  } else if (!ReadPatch(RecordBytes, count)) {
    return prBadPatch;
  }
  if (count > 0 && !files::WriteAt(State.TargetStream, offset, RecordBytes, static_cast<size_t>(count))) {
    SetSystemFailureCause(files::LastError());  // a full disk must not read as a damaged target
    return prBadTarget;
  }
  ++State.PatchCount;
  if (LogRequested(options)) WriteLogRecord(offset, runFlag != 0, count);
  return prOk;
}

}  // namespace engine
