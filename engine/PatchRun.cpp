// ApplyPatch: one run from opening the target and the patch to the closing steps,
// the plain branches of OpenTarget and OpenPatch, the checks of the formats that
// carry checksums, and the release of everything a run holds. The records are the
// format's reader's (PatchReaders.h).
#include <cstdint>
#include <cstring>
#include <string>

#include "Backup.h"
#include "FailureCause.h"
#include "FileServices.h"
#include "OriginalFile.h"
#include "PatchChecks.h"
#include "PatchLog.h"
#include "PatchReaders.h"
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
  CloseOriginal();
  State.HasSafetyCopy = false;
  State.PatchCount = 0;
  State.Callback = nullptr;
  State.TargetPath.clear();
  State.PatchPath.clear();
  State.ExpectingTarget = false;
  State.TargetName.clear();
  State.TargetPermissions = 0600;
  State.TargetGroup = files::kNoGroup;
  State.OutputFolder.Close();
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
  // Opened once, through its folder, with no link followed after the one the path
  // itself names; a read-only target gets its owner's write permission through
  // the open handle (and keeps it, whatever the run's result). Opening an archive
  // for writing is also the test of the right to write it: a run may not replace
  // a file it could not have written.
  // The folder the backup and the log go to is held first, the target next: from
  // then on nothing looks the given path up again. (A path swapped in between
  // leads to another file, which the run refuses as not the expected target.)
  if (!files::OpenFolder(files::FolderOf(State.TargetPath), State.OutputFolder)) {
    SetSystemFailureCause(files::LastError());
    return prBadTarget;
  }
  files::HeldFolder folder;
  std::string name;
  files::HeldFile target;
  bool writable = false;
  const bool opened = files::OpenFile(State.TargetPath, files::Access::ReadWrite, folder, name, target, writable);
  if (opened) {
    State.TargetName = name;
    State.TargetPermissions = files::PermissionBits(target);
    State.TargetGroup = files::GroupOf(target);
  }
  if (!opened || !writable) {
    const int error = files::LastError();
    if (State.TargetIsZip && error == files::kNotRegularFile) {
      SetFailureCause("the archive is not a regular file");
    } else {
      SetSystemFailureCause(error);
    }
    return prBadTarget;
  }
  if (State.TargetIsZip) return OpenZipTarget(std::move(folder), name, std::move(target));
  if (!IsExpectedTarget(target)) {
    SetFailureCause("The file was replaced by another one during the run");
    return prBadTarget;
  }
  State.TargetStream = files::StreamOf(target, "rb+");
  if (!State.TargetStream) SetSystemFailureCause(files::LastError());
  return State.TargetStream ? prOk : prBadTarget;
}

// The records of the patch, by its format's reader. A checked format's reader
// stops at the records' end: the entry is read to its end, the target cut or grown
// to the patch's size, and the result checked.
PatchResult ApplyRecords(PatchOptions options) {
  const PatchReader& reader = ReaderOf(State.Format);
  PatchResult result = reader.ApplyRecords(options);
  if (!reader.checked) return result;
  if (result == prBadTarget) return result;
  if (result == prOk && State.PatchIsZip) result = FinishZipPatch();
  const PatchResult written = FinishRecords(result == prOk ? static_cast<int64_t>(State.Facts.TargetSize) + State.HeaderKept : -1, true);
  if (result != prOk) return result;
  if (written != prOk) return written;
  return CheckResult();
}

// The log's line under its title for a checked format: the format and what it
// expects and makes. Empty for IPS and IPS32, whose logs read as they always have.
std::string LogFormatLine() {
  const PatchReader& reader = ReaderOf(State.Format);
  if (!reader.checked) return {};
  // The record lines' offsets are the file's, the header's 512 bytes included.
  const char* header = State.HeaderKept ? "The 512-byte copier header was kept.\n" : "";
  return std::string(reader.name) + " patch: made for " + SizeAndCrc(State.Facts.SourceSize, State.Facts.SourceCrc) +
         ", makes " + SizeAndCrc(State.Facts.TargetSize, State.Facts.TargetCrc) + "\n" + header;
}

}  // namespace
}  // namespace engine

PatchResult ApplyPatch(char* targetPath, char* patchPath, int32_t options, ProgressCallback callback) {
  using namespace engine;
  State.Callback = callback;
  State.Verified = false;
  State.HeaderCandidate = false;
  State.HeaderKept = 0;
  ClearFailureCause();
  ForgetLogProblem();
  State.TargetPermissions = 0600;
  State.TargetGroup = files::kNoGroup;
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
  // A checked format is checked whole, and the target against it, before the log
  // and the backup are made.
  if (ReaderOf(State.Format).checked) {
    result = SurveyPatch();
    if (result != prOk) return Fail(result);
    if (StopHere()) return Fail(prBadTarget);
    result = OpenOriginal();
    if (result != prOk) return Fail(result);
    result = CheckBase();
    if (result != prOk) return Fail(result);
  }

  if (LogRequested(runOptions) && CreateLog(outputBase + ".LOG.TXT", LogFormatLine()) != prOk) {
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

void UseSafetyCopy(intptr_t handle) {
  engine::State.SafetyCopy = handle;
  engine::State.HasSafetyCopy = true;
}

const char* PatchVerifiedNote() {
  static char note[96];
  note[0] = '\0';
  const char* header = engine::State.HeaderKept ? "The 512-byte copier header was kept." : "";
  if (engine::State.Verified) {
    std::snprintf(note, sizeof note, "%s%sThe result was verified: CRC32 %08X.", header, *header ? "\n" : "",
                  static_cast<unsigned>(engine::State.ResultCrc));
  } else {
    std::snprintf(note, sizeof note, "%s", header);
  }
  return note;
}
