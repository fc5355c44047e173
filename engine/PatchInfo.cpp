// DescribePatch: what a patch says of itself (its format, the file it is made for
// and the file it makes) and how a file stands to it, for `varnel-cli --info`. It
// reads through the run's own patch source and checks, so it tells exactly what a
// run would, and releases what it opened before it returns.
#include <cstdio>
#include <cstring>

#include "FailureCause.h"
#include "FileServices.h"
#include "OriginalFile.h"
#include "PatchChecks.h"
#include "PatchReaders.h"
#include "PatchSource.h"
#include "PatchState.h"

namespace engine {
namespace {

void ReleasePatch() {
  if (State.PatchStream) std::fclose(State.PatchStream);
  State.PatchStream = nullptr;
  State.PatchData.reset();
  if (State.PatchArchive) unzClose(State.PatchArchive);
  State.PatchArchive = nullptr;
  State.PatchBlockUsed = State.PatchBlockFilled = 0;
  State.PatchPath.clear();
}

// The file at `path`, opened for reading, or null (with the cause recorded).
FILE* OpenForReading(const char* path) {
  files::HeldFolder folder;
  std::string name;
  files::HeldFile file;
  bool writable = false;
  FILE* stream = nullptr;
  if (files::OpenFile(path, files::Access::Read, folder, name, file, writable)) stream = files::StreamOf(file, "rb");
  if (!stream) SetSystemFailureCause(files::LastError());
  return stream;
}

// A format that describes itself and checks its base by its own means (PPF).
PatchResult Inspect(const PatchReader& reader, const char* targetPath, PatchDescription& d) {
  FILE* stream = nullptr;
  if (targetPath) {
    stream = OpenForReading(targetPath);
    if (!stream) return prBadTarget;
  }
  std::string details;
  const PatchResult result = reader.Inspect(stream, details, d.verdict);
  if (stream) std::fclose(stream);
  std::snprintf(d.details, sizeof d.details, "%s", details.c_str());
  return result;
}

PatchResult Describe(char* patchPath, const char* targetPath, PatchDescription& d) {
  State.PatchPath = patchPath;
  PatchResult result = OpenPatch(patchPath);
  if (result != prOk) return result;
  const PatchReader& reader = ReaderOf(State.Format);
  std::snprintf(d.format, sizeof d.format, "%s", reader.name);
  d.checked = reader.checked;
  if (reader.Inspect) return Inspect(reader, targetPath, d);
  // A surveyed format is read through, so that a damaged one says so.
  if (reader.Survey) {
    result = reader.Survey();
    d.windowChecked = result == prOk;
    d.sourceSize = State.Facts.SourceSize;
    d.targetSize = State.Facts.TargetSize;
    return result;
  }
  if (!reader.checked) return prOk;
  result = SurveyPatch();
  if (result != prOk) return result;
  d.sourceSize = State.Facts.SourceSize;
  d.sourceCrc = State.Facts.SourceCrc;
  d.targetSize = State.Facts.TargetSize;
  d.targetCrc = State.Facts.TargetCrc;
  if (!targetPath) return prOk;
  FILE* stream = OpenForReading(targetPath);
  if (!stream) return prBadTarget;
  int64_t size = 0;
  uint32_t tail = 0;
  const bool candidate = CopierHeaderCandidate(targetPath, files::FileLength(stream));
  result = FileCrc(stream, size, d.fileCrc, candidate ? &tail : nullptr);
  std::fclose(stream);
  if (result != prOk) return result;
  d.fileSize = static_cast<uint64_t>(size);
  const uint64_t image = d.fileSize - static_cast<uint64_t>(kCopierHeader);
  // In the order a run checks them (CheckBase): a patch that changes nothing
  // finds its base.
  if (d.fileSize == d.sourceSize && d.fileCrc == d.sourceCrc) {
    d.verdict = pvRightBase;
  } else if (candidate && image == d.sourceSize && tail == d.sourceCrc) {
    d.verdict = pvRightBase;
    d.copierHeader = true;
  } else if (d.fileSize == d.targetSize && d.fileCrc == d.targetCrc) {
    d.verdict = pvAlreadyPatched;
  } else if (candidate && image == d.targetSize && tail == d.targetCrc) {
    d.verdict = pvAlreadyPatched;
    d.copierHeader = true;
  } else {
    d.verdict = pvWrongBase;
  }
  return prOk;
}

}  // namespace
}  // namespace engine

PatchResult DescribePatch(char* patchPath, const char* targetPath, PatchDescription& description) {
  using namespace engine;
  description = PatchDescription{};
  ClearFailureCause();
  if (!patchPath) return prPatchOpenFailed;
  const PatchResult result = Describe(patchPath, targetPath, description);
  ReleasePatch();
  return result;
}
