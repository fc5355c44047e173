#include "OriginalFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "FailureCause.h"
#include "FileServices.h"
#include "PatchState.h"
#include "StepProgress.h"

namespace engine {

namespace {

// One buffer for the passes over whole files; kept for the program's lifetime.
unsigned char PassBytes[1 << 16];

PatchResult OriginalFailed(int error) {
  SetSystemFailureCause(error ? error : EIO);
  return prBadTarget;
}

// CRC-32 of `stream` from its start, copying it to `copy` on the way when given;
// reported as the checksum step, since a big file takes a while.
PatchResult Pass(FILE* stream, FILE* copy, int64_t& size, uint32_t& crc) {
  uLong sum = crc32(0, nullptr, 0);
  size = 0;
  const int64_t length = std::max<int64_t>(files::FileLength(stream), 0);
  ReportStep(skChecksum, 0, static_cast<uint64_t>(length));
  for (;;) {
    const int64_t got = files::ReadAt(stream, size, PassBytes, sizeof PassBytes);
    if (got < 0) return OriginalFailed(files::LastError());
    if (got == 0) break;
    if (copy && !files::WriteAt(copy, size, PassBytes, static_cast<size_t>(got))) {
      return OriginalFailed(files::LastError());
    }
    sum = crc32(sum, PassBytes, static_cast<uInt>(got));
    size += got;
    // The length was told before the read; what is read is the truth.
    ReportStep(skChecksum, static_cast<uint64_t>(size), static_cast<uint64_t>(std::max(length, size)));
  }
  crc = static_cast<uint32_t>(sum);
  return prOk;
}

}  // namespace

PatchResult FileCrc(FILE* stream, int64_t& size, uint32_t& crc) { return Pass(stream, nullptr, size, crc); }

PatchResult OpenOriginal() {
  CloseOriginal();
  // The caller's safety copy holds the target as it was before the run; a ZIP
  // target's safety copy is its archive, so its entry is copied here instead.
  if (State.HasSafetyCopy && !State.TargetIsZip) {
    files::HeldFile held(static_cast<files::HeldHandle::Native>(State.SafetyCopy));
    State.OriginalStream = files::StreamOf(held, "rb");
    held.Release();
    if (!State.OriginalStream) return OriginalFailed(files::LastError());
    return Pass(State.OriginalStream, nullptr, State.OriginalSize, State.OriginalCrc);
  }
  State.OriginalStream = std::tmpfile();
  if (!State.OriginalStream) return OriginalFailed(errno);
  return Pass(State.TargetStream, State.OriginalStream, State.OriginalSize, State.OriginalCrc);
}

PatchResult ReadOriginal(uint64_t offset, unsigned char* data, size_t size) {
  size_t got = 0;
  if (offset < static_cast<uint64_t>(State.OriginalSize)) {
    const int64_t read = files::ReadAt(State.OriginalStream, static_cast<int64_t>(offset), data, size);
    if (read < 0) return OriginalFailed(files::LastError());
    got = static_cast<size_t>(read);
  }
  std::memset(data + got, 0, size - got);
  return prOk;
}

void CloseOriginal() {
  if (State.OriginalStream) std::fclose(State.OriginalStream);
  State.OriginalStream = nullptr;
}

PatchResult TargetCrc(uint32_t& crc) {
  int64_t size = 0;
  return Pass(State.TargetStream, nullptr, size, crc);
}

}  // namespace engine
