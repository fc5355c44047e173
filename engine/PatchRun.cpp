// ApplyPatch: one run from opening the target and the patch to the closing steps,
// the plain branches of OpenTarget and OpenPatch, and the release of everything a
// run holds.
#include <cstdint>
#include <cstring>

#include "Backup.h"
#include "FailureCause.h"
#include "FileServices.h"
#include "PatchLog.h"
#include "PatchSource.h"
#include "PatchState.h"
#include "RecordWriter.h"
#include "RunControl.h"
#include "ZipPatchSource.h"
#include "ZipTarget.h"

namespace engine {
namespace {

// Windows has always named the backup and the log after the upper-cased path
// (C:\ROMS\GAME.SMC.BAK), which its file system finds under any letter case;
// elsewhere a name in other letters is another file, so the path stays as typed.
#ifdef _WIN32
constexpr bool kOutputNamesUpperCased = true;
#else
constexpr bool kOutputNamesUpperCased = false;
#endif

void Notify(int32_t offset, int32_t size, int32_t number, ProgressEvent kind) {
  if (State.Callback) State.Callback(offset, size, number, kind);
}

// Closes whatever the run has open, in the order TargetStream, PatchStream,
// PatchArchive, LogStream, then gives up an unfinished OutputArchive, removes the
// run's private folder and gives up the record cache unwritten; clears every field
// that lives only as long as a run. The flags and entry names stay: the next run
// sets them before it reads them.
void ReleaseRun() {
  if (State.TargetStream) {
    std::fclose(State.TargetStream);
    State.TargetStream = nullptr;
  }
  if (State.PatchStream) {
    std::fclose(State.PatchStream);
    State.PatchStream = nullptr;
  }
  if (State.PatchArchive) {
    unzClose(State.PatchArchive);
    State.PatchArchive = nullptr;
  }
  if (State.LogStream) {
    std::fclose(State.LogStream);
    State.LogStream = nullptr;
  }
  AbandonZipTarget();
  ReleaseRecords();
  State.PatchCount = 0;
  State.Callback = nullptr;
  State.TargetPath.clear();
  State.PatchPath.clear();
  State.ExpectingTarget = false;
  State.TargetName.clear();
  State.TargetPermissions = 0600;
  State.LogRecords = State.LogLines = 0;
  State.PatchBlockUsed = State.PatchBlockFilled = 0;
  State.PatchData.reset();
}

// Every failure return goes through here: the first failing step's code is kept and
// everything the run opened is released.
PatchResult Fail(PatchResult result) {
  ReleaseRun();
  return result;
}

// True when the run is to stop here; the run then fails, its cause telling why.
bool StopHere() {
  if (!StopRequested()) return false;
  SetFailureCause("The run was stopped");
  return true;
}

// Returns prOk or prBadTarget. `targetPath` is upper-cased by the ZIP test.
PatchResult OpenTarget(char* targetPath) {
  State.TargetIsZip = HasExtension(targetPath, ".ZIP");
  if (State.TargetIsZip) {
    // Done first so that a read-only archive can be patched; the permission is
    // never taken away again, whatever the run's result.
    files::ClearReadOnly(State.TargetPath);
    files::HeldFolder folder;
    std::string name;
    files::HeldFile archive;
    bool writable = false;
    if (files::OpenFile(State.TargetPath, files::Access::Read, folder, name, archive, writable)) {
      State.TargetName = name;
      State.TargetPermissions = files::PermissionBits(archive);
    }
    return OpenZipTarget();
  }
  // Opened once, through its folder, with no link followed after the one the path
  // itself names; a read-only target gets its owner's write permission through
  // the open handle (and keeps it, whatever the run's result).
  files::HeldFolder folder;
  std::string name;
  files::HeldFile target;
  bool writable = false;
  if (!files::OpenFile(State.TargetPath, files::Access::ReadWrite, folder, name, target, writable) || !writable) {
    SetSystemFailureCause(files::LastError());
    return prBadTarget;
  }
  State.TargetName = name;
  State.TargetPermissions = files::PermissionBits(target);
  if (!IsExpectedTarget(target)) {
    SetFailureCause("The file was replaced by another one during the run");
    return prBadTarget;
  }
  State.TargetStream = files::StreamOf(target, "rb+");
  if (!State.TargetStream) SetSystemFailureCause(files::LastError());
  return State.TargetStream ? prOk : prBadTarget;
}

// Returns prOk, prBadPatch or prPatchOpenFailed. On prOk the patch source stands
// just after the five header bytes.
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
  char header[5];
  if (!ReadPatch(header, 5) || std::memcmp(header, "PATCH", 5) != 0) return prBadPatch;
  return prOk;
}

// Big-endian fields, assembled byte by byte.
int32_t BigEndian(const unsigned char* bytes, int count) {
  int32_t value = 0;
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

// Reads and applies records up to the "EOF" marker and reads what follows it into
// `cutTo` (see TruncationLength). Returns prOk, prBadPatch (the patch ends or fails
// before the marker, or a ZIP entry turns out damaged) or prBadTarget (a write to
// the target failed).
PatchResult ReadRecords(PatchOptions options, int64_t& cutTo) {
  for (;;) {
    if (StopHere()) return prBadTarget;
    unsigned char field[3];
    if (!ReadPatch(field, 3)) return prBadPatch;
    if (std::memcmp(field, "EOF", 3) == 0) break;
    int32_t offset = BigEndian(field, 3);
    if (!ReadPatch(field, 2)) return prBadPatch;
    int32_t size = BigEndian(field, 2);
    // Records are numbered in 32 bits: a patch with more (16 GiB of empty runs)
    // is refused rather than numbered wrongly.
    if (State.PatchCount == INT32_MAX) {
      SetFailureCause("the patch holds more records than can be counted");
      return prBadPatch;
    }
    Notify(offset, size, State.PatchCount, peRecord);
    PatchResult result;
    if (size != 0) {
      result = WriteRecord(offset, size, 0, options);
    } else {
      if (!ReadPatch(field, 2)) return prBadPatch;
      result = WriteRecord(offset, BigEndian(field, 2), 1, options);
    }
    if (result != prOk) return result;
  }
  cutTo = TruncationLength();
  if (cutTo == -2) return prBadPatch;
  // A ZIP entry is read to its end so that its checksum is verified: a damaged
  // patch must never be reported as applied.
  return State.PatchIsZip ? FinishZipPatch() : prOk;
}

// The records, written out in the end, then the truncation record. Returns the
// first failure's code, or prOk.
PatchResult ApplyRecords(PatchOptions options) {
  int64_t cutTo = -1;
  const PatchResult result = ReadRecords(options, cutTo);
  if (result == prBadTarget) return result;
  // After a bad patch the records before it still go out, as they would if each
  // were written as it came; the caller restores the target either way.
  const PatchResult written = FinishRecords(result == prOk ? cutTo : -1);
  return result != prOk ? result : written;
}

}  // namespace
}  // namespace engine

PatchResult ApplyPatch(char* targetPath, char* patchPath, int32_t options, ProgressCallback callback) {
  using namespace engine;
  State.Callback = callback;
  ClearFailureCause();
  ForgetLogProblem();
  State.TargetPermissions = 0600;
  PatchOptions runOptions = static_cast<PatchOptions>(options & 0xFFFF);
  State.PatchCount = 0;

  Notify(0, 0, 0, peOpening);
  if (!targetPath) return Fail(prBadTarget);
  if (!patchPath) return Fail(prPatchOpenFailed);
  State.TargetPath = targetPath;
  State.PatchPath = patchPath;

  PatchResult result = OpenTarget(targetPath);
  if (result != prOk) return Fail(result);
  // OpenTarget has upper-cased `targetPath`.
  const std::string outputBase = kOutputNamesUpperCased ? std::string(targetPath) : State.TargetPath;
  result = OpenPatch(patchPath);
  if (result != prOk) return Fail(result);

  if (LogRequested(runOptions) && CreateLog(outputBase + ".LOG.TXT") != prOk) {
    runOptions &= 0x00FF;  // a log that cannot be created is simply not written
  }
  if (StopHere()) return Fail(prBadTarget);
  if (BackupRequested(runOptions)) {
    Notify(0, 0, 0, peBackup);
    if (MakeBackup(outputBase) != prOk) return Fail(prBackupFailed);
  }

  result = BeginRecords();
  if (result != prOk) return Fail(result);
  result = ApplyRecords(runOptions);
  if (result != prOk) return Fail(result);

  if (StopHere()) return Fail(prBadTarget);
  if (State.TargetIsZip) {
    Notify(0, 0, 0, peClosing);
    if (EncodeTarget() != prOk) return Fail(prZipFailed);
  }

  // Closing steps. Each one that can lose written data is checked before the log
  // gets its footer, so a log with a footer always belongs to a run that succeeded.
  FILE* target = State.TargetStream;
  State.TargetStream = nullptr;
  if (std::fclose(target) != 0) {
    SetSystemFailureCause(files::LastError());
    return Fail(prBadTarget);
  }
  if (State.PatchStream) {
    std::fclose(State.PatchStream);
    State.PatchStream = nullptr;
  }
  if (State.TargetIsZip && FinishZipTarget() != prOk) return Fail(prZipFailed);
  if (State.PatchIsZip) {
    unzClose(State.PatchArchive);
    State.PatchArchive = nullptr;
  }
  if (State.LogStream) CloseLog();
  ReleaseRun();
  return prOk;
}
