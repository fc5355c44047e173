#include "ZipPatchSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "FailureCause.h"
#include "FileServices.h"
#include "PatchState.h"
#include "ZipEntryInfo.h"
#include "ZipOpenProblem.h"
#include "ZipStreamIo.h"

namespace engine {

namespace {

// The run asks for 1 to 5 bytes at a time; the entry is inflated in large blocks
// instead, which costs a fraction of a decompressor call per field. Kept for the
// program's lifetime so that reading never allocates; where it stands is part of
// the run's state.
unsigned char Block[65536];

// The open entry's description, for the size check and to open it again.
unz_file_info64 EntryInfo;
std::string EntryName;

// `name` upper-cased (HasExtension does it) ends in `tail`.
bool EndsWith(const char* name, const char* tail) {
  const size_t length = std::strlen(name), tailLength = std::strlen(tail);
  return length >= tailLength && std::memcmp(name + length - tailLength, tail, tailLength) == 0;
}

// Tested on a copy: the name is kept as the archive spells it, for the messages.
bool IsPatchName(std::string name) {
  return HasExtension(name.data(), ".IPS") || HasExtension(name.data(), ".BPS") || HasExtension(name.data(), ".UPS") ||
         HasExtension(name.data(), ".PPF") || EndsWith(name.c_str(), ".XDELTA") || EndsWith(name.c_str(), ".VCDIFF");
}

PatchResult PatchProblem(const std::string& cause) {
  SetFailureCause(cause);
  return prBadPatch;
}

// The patch archive opened for reading as a regular file, or null (the cause in
// files::LastError()).
FILE* OpenPatchArchive() {
  files::HeldFolder folder;
  std::string name;
  files::HeldFile patch;
  bool writable = false;
  if (!files::OpenFile(State.PatchPath, files::Access::Read, folder, name, patch, writable)) return nullptr;
  return files::StreamOf(patch, "rb");
}

}  // namespace

PatchResult OpenZipPatch() {
  State.PatchBlockUsed = State.PatchBlockFilled = 0;
  State.PatchData.reset();
  // Opened once, without blocking on a FIFO swapped in for it; the archive handle
  // owns the stream from here on.
  FILE* stream = OpenPatchArchive();
  if (!stream) {
    SetSystemFailureCause(files::LastError());
    return prBadPatch;
  }
  // Told before the reader owns (and on failure closes) the stream.
  const std::string notOpened = ArchiveOpenProblem(stream);
  State.PatchArchive = OpenArchiveReader(stream, true);
  if (!State.PatchArchive) return PatchProblem(notOpened);
  unz_global_info64 global;
  if (unzGetGlobalInfo64(State.PatchArchive, &global) != UNZ_OK) {
    return PatchProblem("the archive's directory cannot be read");
  }
  if (global.number_entry == 0) return PatchProblem("the archive holds no entries");
  ZipEntryInfo entry;
  int32_t patchEntries = 0;
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    if (!ReadEntryInfo(State.PatchArchive, entry)) return PatchProblem("the archive's directory is damaged");
    // A name too long for PatchEntryName is kept only in part and never taken by
    // the name test; it can still be the last entry.
    const bool fits = entry.name.size() < kEntryNameSize;
    const size_t kept = std::min(entry.name.size(), kEntryNameSize - 1);
    std::memcpy(State.PatchEntryName, entry.name.data(), kept);
    State.PatchEntryName[kept] = '\0';
    if (IsPatchName(State.PatchEntryName) && fits && ++patchEntries >= State.PatchEntryNumber) break;
    if (i + 1 < global.number_entry && unzGoToNextFile(State.PatchArchive) != UNZ_OK) {
      return prBadPatch;
    }
    // Counted beforehand (CountZipPatchEntries); an archive changed since has fewer.
    if (i + 1 == global.number_entry && State.PatchEntryNumber > 0) {
      return PatchProblem("the archive no longer holds " + std::to_string(State.PatchEntryNumber) +
                          " patch entries");
    }
  }
  if (IsFolderEntry(entry.name)) {
    return PatchProblem(global.number_entry == 1 ? "the archive holds only a folder"
                                                 : "the archive holds no IPS file, and its last entry, " +
                                                       EntryLabel(entry.name) + ", is a folder");
  }
  std::string problem = ReadProblem(entry);
  if (problem.empty()) problem = Zip64Problem(State.PatchArchive, stream, entry);
  if (!problem.empty()) return PatchProblem(problem);
  EntryInfo = entry.info;
  EntryName = entry.name;
  // The method and encryption are checked: what remains is the local header.
  if (unzOpenCurrentFile(State.PatchArchive) != UNZ_OK) {
    return PatchProblem(EntryLabel(entry.name) + " has a damaged local header");
  }
  State.PatchData.emplace(entry.info);
  return prOk;
}

int32_t CountZipPatchEntries() {
  FILE* stream = OpenPatchArchive();
  if (!stream) return 0;
  unzFile archive = OpenArchiveReader(stream, true);
  if (!archive) return 0;
  unz_global_info64 global;
  int32_t count = 0;
  if (unzGetGlobalInfo64(archive, &global) == UNZ_OK) {
    ZipEntryInfo entry;
    for (ZPOS64_T i = 0; i < global.number_entry && count < INT32_MAX; ++i) {
      if (!ReadEntryInfo(archive, entry)) break;
      if (entry.name.size() < kEntryNameSize && IsPatchName(entry.name)) ++count;
      if (i + 1 < global.number_entry && unzGoToNextFile(archive) != UNZ_OK) break;
    }
  }
  unzClose(archive);
  return count;
}

PatchResult CheckZipPatchSize(bool largeFormat) {
  if (largeFormat || EntryInfo.uncompressed_size <= kMaxPatchEntrySize) return prOk;
  return PatchProblem(EntryLabel(EntryName) + " claims " + std::to_string(EntryInfo.uncompressed_size) +
                      " bytes, more than the " + std::to_string(kMaxPatchEntrySize) + " an IPS patch may have");
}

uint64_t ZipPatchClaimedSize() { return EntryInfo.uncompressed_size; }

PatchResult RestartZipPatch() {
  State.PatchBlockUsed = State.PatchBlockFilled = 0;
  State.PatchData.reset();
  unzCloseCurrentFile(State.PatchArchive);
  if (unzOpenCurrentFile(State.PatchArchive) != UNZ_OK) return PatchProblem(EntryLabel(EntryName) + " cannot be opened");
  State.PatchData.emplace(EntryInfo);
  return prOk;
}

bool ReadZipPatch(void* buffer, int32_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t wanted = static_cast<size_t>(count);
  while (wanted > 0) {
    if (State.PatchBlockUsed == State.PatchBlockFilled) {
      int got = State.PatchData->Read(State.PatchArchive, Block, sizeof Block);
      if (got <= 0) return false;
      State.PatchBlockUsed = 0;
      State.PatchBlockFilled = static_cast<size_t>(got);
    }
    size_t take = std::min(wanted, State.PatchBlockFilled - State.PatchBlockUsed);
    std::memcpy(out, Block + State.PatchBlockUsed, take);
    State.PatchBlockUsed += take;
    out += take;
    wanted -= take;
  }
  return true;
}

PatchResult FinishZipPatch() {
  for (;;) {
    int got = State.PatchData->Read(State.PatchArchive, Block, sizeof Block);
    if (got < 0) return prBadPatch;
    if (got == 0) break;
  }
  State.PatchBlockUsed = State.PatchBlockFilled = 0;
  const bool complete = State.PatchData->Complete();
  State.PatchData.reset();
  if (!complete) return PatchProblem("the patch entry is damaged: its data does not inflate to its size and CRC");
  return unzCloseCurrentFile(State.PatchArchive) == UNZ_OK ? prOk : prBadPatch;
}

}  // namespace engine
