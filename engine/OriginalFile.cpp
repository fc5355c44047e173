#include "OriginalFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>

#include <zlib.h>

#include "BlockSums.h"
#include "FailureCause.h"
#include "FileServices.h"
#include "PatchState.h"
#include "StepProgress.h"

namespace engine {

namespace {

// The names a copier's header is found in, in any letter case.
bool CopierImageName(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ending = path.substr(path.size() - 4);
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ending == ".smc" || ending == ".sfc" || ending == ".fig" || ending == ".swc";
}

// One buffer for the passes over whole files; kept for the program's lifetime.
unsigned char PassBytes[1 << 16];

PatchResult OriginalFailed(int error) {
  SetSystemFailureCause(error ? error : EIO);
  return prBadTarget;
}

// CRC-32 of `stream` from its start, copying it to `copy` on the way when given;
// reported as the checksum step, since a big file takes a while. With `tailCrc`,
// also the CRC-32 of what follows the first kCopierHeader bytes. With `keepSums`,
// the original's block sums are kept on the way (BlockSums.h).
PatchResult Pass(FILE* stream, FILE* copy, int64_t& size, uint32_t& crc, uint32_t* tailCrc = nullptr,
                 bool keepSums = false) {
  uLong sum = crc32(0, nullptr, 0);
  uLong tail = sum;
  size = 0;
  const int64_t length = std::max<int64_t>(files::FileLength(stream), 0);
  if (keepSums) StartBlockSums(length);
  ReportStep(skChecksum, 0, static_cast<uint64_t>(length));
  for (;;) {
    const int64_t got = files::ReadAt(stream, size, PassBytes, sizeof PassBytes);
    if (got < 0) return OriginalFailed(files::LastError());
    if (got == 0) break;
    if (copy && !files::WriteAt(copy, size, PassBytes, static_cast<size_t>(got))) {
      return OriginalFailed(files::LastError());
    }
    sum = keepSums ? AddBlockSums(PassBytes, static_cast<size_t>(got)) : crc32(sum, PassBytes, static_cast<uInt>(got));
    if (tailCrc && size + got > kCopierHeader) {
      const int64_t skip = std::max<int64_t>(kCopierHeader - size, 0);
      tail = crc32(tail, PassBytes + skip, static_cast<uInt>(got - skip));
    }
    size += got;
    // The length was told before the read; what is read is the truth.
    ReportStep(skChecksum, static_cast<uint64_t>(size), static_cast<uint64_t>(std::max(length, size)));
  }
  crc = static_cast<uint32_t>(sum);
  if (tailCrc) *tailCrc = static_cast<uint32_t>(tail);
  return prOk;
}

}  // namespace

bool CopierHeaderCandidate(const std::string& path, int64_t length) {
  return length > kCopierHeader && length % (32 * 1024) == kCopierHeader && CopierImageName(path);
}

PatchResult FileCrc(FILE* stream, int64_t& size, uint32_t& crc, uint32_t* tailCrc) {
  return Pass(stream, nullptr, size, crc, tailCrc);
}

PatchResult OpenOriginal() {
  CloseOriginal();
  // Only a file so named, of 512 bytes more than a whole number of 32 KiB, may
  // hold a copier's header; for any other the second CRC-32 is not worth its time.
  const int64_t length = State.TargetIsZip ? -1 : files::FileLength(State.TargetStream);
  State.HeaderCandidate = CopierHeaderCandidate(State.TargetPath, length);
  uint32_t* tail = State.HeaderCandidate ? &State.OriginalTailCrc : nullptr;
  // The caller's safety copy holds the target as it was before the run; a ZIP
  // target's safety copy is its archive, so its entry is copied here instead. A
  // later patch of a chain starts from what the patches before it made: the
  // target as it stands now is copied, since the records change it in place.
  if (State.HasSafetyCopy && !State.TargetIsZip && State.PatchesDone == 0) {
    files::HeldFile held(static_cast<files::HeldHandle::Native>(State.SafetyCopy));
    State.OriginalStream = files::StreamOf(held, "rb");
    held.Release();
    if (!State.OriginalStream) return OriginalFailed(files::LastError());
    return Pass(State.OriginalStream, nullptr, State.OriginalSize, State.OriginalCrc, tail, true);
  }
  State.OriginalStream = std::tmpfile();
  if (!State.OriginalStream) return OriginalFailed(errno);
  return Pass(State.TargetStream, State.OriginalStream, State.OriginalSize, State.OriginalCrc, tail, true);
}

PatchResult ReadOriginal(uint64_t offset, unsigned char* data, size_t size) {
  size_t got = 0;
  offset += static_cast<uint64_t>(State.HeaderKept);
  if (offset < static_cast<uint64_t>(State.OriginalSize)) {
    const int64_t read = files::ReadAt(State.OriginalStream, static_cast<int64_t>(offset), data, size);
    if (read < 0) return OriginalFailed(files::LastError());
    got = static_cast<size_t>(read);
  }
  std::memset(data + got, 0, size - got);
  return prOk;
}

void CloseOriginal() {
  DropBlockSums();
  if (State.OriginalStream) std::fclose(State.OriginalStream);
  State.OriginalStream = nullptr;
}

PatchResult TargetCrc(uint32_t& crc) {
  int64_t size = 0;
  uint32_t whole = 0;
  if (!State.HeaderKept) return Pass(State.TargetStream, nullptr, size, crc);
  return Pass(State.TargetStream, nullptr, size, whole, &crc);
}

PatchResult ResultCrc(uint32_t& crc) {
  const int64_t length = files::FileLength(State.TargetStream);
  int64_t blockSize = 0;
  // A kept copier's header puts the result's blocks off those of the original.
  if (State.HeaderKept || length < 0 || !ResultBlocks(blockSize)) return TargetCrc(crc);
  ReportStep(skChecksum, 0, static_cast<uint64_t>(length));
  const uLong blockOp = crc32_combine_gen(static_cast<z_off_t>(blockSize));
  uLong sum = crc32(0, nullptr, 0);
  bool ended = false;
  for (int64_t block = 0; !ended && block * blockSize < length; ++block) {
    const int64_t start = block * blockSize;
    const int64_t end = std::min(start + blockSize, length);
    if (Reuse(block, length)) {
      sum = end - start == blockSize ? crc32_combine_op(sum, BlockSum(block), blockOp)
                                     : crc32_combine(sum, BlockSum(block), static_cast<z_off_t>(end - start));
      continue;
    }
    for (int64_t at = start; at < end;) {
      const int64_t got = files::ReadAt(State.TargetStream, at, PassBytes,
                                        static_cast<size_t>(std::min<int64_t>(end - at, sizeof PassBytes)));
      if (got < 0) return OriginalFailed(files::LastError());
      // Shorter than it was a moment ago: what is there is what is summed.
      if (got == 0) {
        ended = true;
        break;
      }
      sum = crc32(sum, PassBytes, static_cast<uInt>(got));
      at += got;
    }
  }
  ReportStep(skChecksum, static_cast<uint64_t>(length), static_cast<uint64_t>(length));
  crc = static_cast<uint32_t>(sum);
  return prOk;
}

}  // namespace engine
