#include "PatchSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FailureCause.h"
#include "FileServices.h"
#include "PatchReaders.h"
#include "PatchState.h"
#include "ZipPatchSource.h"

namespace engine {

namespace {

// The run asks for 1 to 5 bytes at a time besides the records' data; a plain patch
// is read in large blocks instead, which makes a field a copy of a few bytes
// rather than a call into the stream. The blocks' bookkeeping is the run's
// (PatchBlockUsed, PatchBlockFilled), shared with the ZIP source, as a run reads
// one kind of patch only.
unsigned char PlainBlock[65536];

bool ReadPlainPatch(void* buffer, int32_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t wanted = static_cast<size_t>(count);
  while (wanted > 0) {
    if (State.PatchBlockUsed == State.PatchBlockFilled) {
      const size_t got = std::fread(PlainBlock, 1, sizeof PlainBlock, State.PatchStream);
      if (got == 0) return false;
      State.PatchBlockUsed = 0;
      State.PatchBlockFilled = got;
    }
    const size_t take = std::min(wanted, State.PatchBlockFilled - State.PatchBlockUsed);
    std::memcpy(out, PlainBlock + State.PatchBlockUsed, take);
    State.PatchBlockUsed += take;
    out += take;
    wanted -= take;
  }
  return true;
}

}  // namespace

bool ReadPatch(void* buffer, int32_t count) {
  const bool read = State.PatchIsZip ? ReadZipPatch(buffer, count) : ReadPlainPatch(buffer, count);
  if (read) State.PatchOffset += count;
  return read;
}

PatchResult OpenPatch(char* patchPath) {
  State.PatchIsZip = HasExtension(patchPath, ".ZIP");
  if (State.PatchIsZip) {
    PatchResult result = OpenZipPatch();
    if (result != prOk) return result;
  } else {
    // Only a regular file holds a patch; a FIFO or device is refused at once rather
    // than waited on, a folder counts as a patch that cannot be opened.
    files::HeldFolder folder;
    std::string name;
    files::HeldFile patch;
    bool writable = false;
    if (files::OpenFile(State.PatchPath, files::Access::Read, folder, name, patch, writable)) {
      State.PatchStream = files::StreamOf(patch, "rb");
    }
    if (!State.PatchStream) {
      SetSystemFailureCause(files::LastError());
      return prPatchOpenFailed;
    }
  }
  State.PatchOffset = 0;
  const PatchResult told = ReadMagic(State.Format);
  // An IPS entry (or one that is no patch at all) is bounded; the other formats
  // may be as large as the files they make.
  if (State.PatchIsZip && CheckZipPatchSize(told == prOk && State.Format != PatchFormat::Ips) != prOk) {
    return prBadPatch;
  }
  return told;
}

PatchResult RewindPatch() {
  State.PatchOffset = 0;
  if (State.PatchIsZip) return RestartZipPatch();
  State.PatchBlockUsed = State.PatchBlockFilled = 0;
  std::clearerr(State.PatchStream);
  return std::fseek(State.PatchStream, 0, SEEK_SET) == 0 ? prOk : prBadPatch;
}

}  // namespace engine
