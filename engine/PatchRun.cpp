// ApplyPatches: one run from taking the held target and opening each patch in turn
// to the closing steps, the plain branches of TakeTarget and OpenPatch, the checks
// of the formats that carry checksums, and the release of everything a run holds.
// The records are the format's reader's (PatchReaders.h).
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
  State.PatchTotal = 0;
  State.PatchesDone = 0;
  State.PatchEntryNumber = 0;
  State.Callback = nullptr;
  State.TargetPath.clear();
  State.PatchPath.clear();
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

// Holds the target at the path the run was given as a caller holds it: the folder
// of the path first, then the target, through that folder (a link at the name
// resolved from the path), opened once through its own folder, with no
// link followed after the one the path itself names; a read-only target gets its
// owner's write permission through the open handle (and keeps it, whatever the
// run's result). Opening an archive for writing is also the test of the right to
// write it: a run may not replace a file it could not have written. What could not
// be held is told in `held.problem`.
void HoldTargetPath(const std::string& path, files::HeldTarget& held) {
  bool writable = false;
  if (files::OpenFolder(files::FolderOf(path), held.pathFolder) &&
      files::OpenFileIn(held.pathFolder, path, files::Access::ReadWrite, held.folder, held.name, held.file, writable) &&
      writable) {
    return;
  }
  held.problem = files::LastError() != 0 ? files::LastError() : EIO;
}

// Takes duplicates of the held target's handles as the run's own: from here on
// nothing looks the given path up again. Returns prOk or prBadTarget.
// `targetPath` is upper-cased by the ZIP test.
PatchResult TakeTarget(const files::HeldTarget& held, char* targetPath) {
  State.TargetIsZip = HasExtension(targetPath, ".ZIP");
  if (!held.pathFolder.IsOpen()) {
    SetSystemFailureCause(held.problem != 0 ? held.problem : EBADF);
    return prBadTarget;
  }
  if (held.file.IsOpen()) {
    State.TargetName = held.name;
    State.TargetPermissions = files::PermissionBits(held.file);
    State.TargetGroup = files::GroupOf(held.file);
  }
  if (!held.file.IsOpen() || held.problem != 0) {
    const int error = held.problem != 0 ? held.problem : EBADF;
    if (error == files::kReplacedMeanwhile) {
      SetFailureCause("The file was replaced by another one during the run");
    } else if (State.TargetIsZip && error == files::kNotRegularFile) {
      SetFailureCause("the archive is not a regular file");
    } else {
      SetSystemFailureCause(error);
    }
    return prBadTarget;
  }
  files::HeldFolder folder;
  files::HeldFile target;
  if (!files::HoldDuplicate(held.pathFolder.Get(), State.OutputFolder) ||
      !files::HoldDuplicate(held.folder.Get(), folder) || !files::HoldDuplicate(held.file.Get(), target)) {
    SetSystemFailureCause(files::LastError());
    return prBadTarget;
  }
  if (State.TargetIsZip) return OpenZipTarget(std::move(folder), held.name, std::move(target));
  // The caller's handle shares its position with this stream: wherever the
  // caller's own reads left it, the run starts at the file's start.
  State.TargetStream = files::StreamOf(target, "rb+");
  if (!State.TargetStream || std::fseek(State.TargetStream, 0, SEEK_SET) != 0) {
    SetSystemFailureCause(files::LastError());
    return prBadTarget;
  }
  return prOk;
}

// The records of the patch, by its format's reader. A checked or surveyed format's reader
// stops at the records' end: the entry is read to its end, the target cut or grown
// to the patch's size, and the result checked.
PatchResult ApplyRecords(PatchOptions options) {
  const PatchReader& reader = ReaderOf(State.Format);
  PatchResult result = reader.ApplyRecords(options);
  if (!reader.checked && !reader.Survey) return result;
  if (result == prBadTarget) return result;
  if (result == prOk && State.PatchIsZip) result = FinishZipPatch();
  const PatchResult written = FinishRecords(result == prOk ? static_cast<int64_t>(State.Facts.TargetSize) + State.HeaderKept : -1, true);
  if (result != prOk) return result;
  if (written != prOk) return written;
  // A surveyed format checks its output as it goes (VCDIFF's windows).
  return reader.checked ? CheckResult() : prOk;
}

// The log's line under its title for a checked format: the format and what it
// expects and makes; for a format that describes itself (PPF), its description.
// Empty for IPS and IPS32, whose logs read as they always have.
std::string LogFormatLine(const std::string& details) {
  const PatchReader& reader = ReaderOf(State.Format);
  if (reader.Survey) {
    return std::string(reader.name) + " patch: reads " + std::to_string(State.Facts.SourceSize) +
           " bytes of the file, makes " + std::to_string(State.Facts.TargetSize) + " bytes\n";
  }
  if (!reader.checked) return details.empty() ? details : details + "\n";
  // The record lines' offsets are the file's, the header's 512 bytes included.
  const char* header = State.HeaderKept ? "The 512-byte copier header was kept.\n" : "";
  return std::string(reader.name) + " patch: made for " + SizeAndCrc(State.Facts.SourceSize, State.Facts.SourceCrc) +
         ", makes " + SizeAndCrc(State.Facts.TargetSize, State.Facts.TargetCrc) + "\n" + header;
}

// Closes the patch the run has open, whichever source holds it.
void ClosePatch() {
  if (State.PatchStream) {
    std::fclose(State.PatchStream);
    State.PatchStream = nullptr;
  }
  if (State.PatchArchive) {
    unzClose(State.PatchArchive);
    State.PatchArchive = nullptr;
  }
  State.PatchData.reset();
  State.PatchBlockUsed = State.PatchBlockFilled = 0;
}

bool AllEntries = false;
int32_t RunLength = 0;
std::string FailedName;

// The patch under way as a user knows it: its path, and a ZIP patch entry's name
// where the archive stands for several.
std::string PatchLabel() {
  if (State.PatchEntryNumber == 0) return State.PatchPath;
  return State.PatchPath + " (" + State.PatchEntryName + ")";
}

// The heading of a patch's section in the log of a run of several patches; empty
// for a run of one, whose log reads as it always has.
std::string LogHeading() {
  if (State.PatchTotal < 2) return {};
  return "Patch " + std::to_string(State.PatchesDone + 1) + " of " + std::to_string(State.PatchTotal) + ": " +
         PatchLabel() + "\n";
}

// One patch of a run: a path as passed, and which entry of a ZIP patch (0: the
// one chosen as always, else the nth patch entry).
struct RunPatch {
  std::string path;
  int32_t entry;
};

// The run's patches: each path once, or, under SetAllPatchEntries, a ZIP patch
// once per patch entry.
std::vector<RunPatch> RunPatches(char* const* paths, int32_t count) {
  std::vector<RunPatch> patches;
  for (int32_t i = 0; i < count; ++i) {
    int32_t entries = 0;
    if (AllEntries) {
      State.PatchPath = paths[i];
      std::string upper = paths[i];
      if (HasExtension(upper.data(), ".ZIP")) entries = CountZipPatchEntries();
    }
    if (entries == 0) patches.push_back({paths[i], 0});
    for (int32_t e = 1; e <= entries; ++e) patches.push_back({paths[i], e});
  }
  return patches;
}

// One patch of the run, on the open target: opened, checked where its format
// carries checksums, logged and applied; closed again once applied. The first
// patch creates the log and makes the backup, of the target as it was before
// the run.
PatchResult ApplyOne(const RunPatch& patch, const std::string& outputBase, PatchOptions& runOptions) {
  const bool first = State.PatchesDone == 0;
  // A fresh copy each time: the ZIP test upper-cases it, and a ZIP patch may be
  // opened once per entry.
  std::vector<char> path(patch.path.begin(), patch.path.end());
  path.push_back('\0');
  char* patchPath = path.data();
  State.PatchPath = patch.path;
  State.PatchEntryNumber = patch.entry;
  State.PatchEntryName[0] = '\0';
  // Each patch numbers its records from 0 (the run has set the count for the first).
  if (!first) State.PatchCount = 0;
  State.HeaderKept = 0;
  State.Verified = false;
  if (State.PatchTotal > 1) Notify(State.PatchesDone + 1, State.PatchTotal, 0, pePatch);
  if (!first && StopHere()) return prBadTarget;
  PatchResult result = OpenPatch(patchPath);
  if (result != prOk) return result;
  // A checked format is checked whole, and the target against it, before the log
  // and the backup are made. After the first patch, the target is checked as the
  // patches before it left it: their records are in the file first.
  const PatchReader& reader = ReaderOf(State.Format);
  if (reader.checked || reader.Survey) {
    result = FlushRecords();
    if (result != prOk) return result;
    result = reader.checked ? SurveyPatch() : reader.Survey();
    if (result != prOk) return result;
    if (StopHere()) return prBadTarget;
    result = OpenOriginal();
    if (result != prOk) return result;
    result = reader.checked ? CheckBase() : CheckReach();
    if (result != prOk) return result;
  }
  // A format that checks the target its own way (PPF's block) reads it as the
  // patches before it left it, too.
  std::string details;
  if (ReaderOf(State.Format).Inspect) {
    result = FlushRecords();
    if (result != prOk) return result;
    PatchVerdict verdict = pvNone;
    result = ReaderOf(State.Format).Inspect(State.TargetStream, details, verdict);
    if (result != prOk) return result;
    if (verdict == pvWrongBase && !ChecksumsIgnored()) return prWrongBase;
  }

  if (first) {
    if (LogRequested(runOptions) && CreateLog(outputBase + ".LOG.TXT", LogHeading() + LogFormatLine(details)) != prOk) {
      runOptions &= 0x00FF;  // a log that cannot be created is simply not written
    }
    if (StopHere()) return prBadTarget;
    if (BackupRequested(runOptions)) {
      Notify(0, 0, 0, peBackup);
      if (MakeBackup(outputBase) != prOk) return prBackupFailed;
    }
  } else if (LogRequested(runOptions)) {
    NextLogSection(LogHeading(), LogFormatLine(details));
  }

  result = BeginRecords();
  if (result != prOk) return result;
  // The records of a patch followed by another may stay in the cache for it.
  KeepRecords(State.PatchesDone + 1 < State.PatchTotal);
  result = ApplyRecords(runOptions);
  if (result != prOk) return result;
  // Every reader has read a ZIP entry to its end (its checksum checked there);
  // closed, so that the next patch is read through the same fields.
  ClosePatch();
  CloseOriginal();
  return prOk;
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// The run of both ApplyPatches: on `held`, or, when null, on the target at
// `targetPath`, held here once at the moment a held one is taken.
PatchResult Run(const files::HeldTarget* held, char* targetPath, char* const* patchPaths, int32_t count,
                int32_t options, ProgressCallback callback) {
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
  State.PatchTotal = 0;
  State.PatchesDone = 0;
  State.FailedAt = 0;
  RunLength = 0;
  FailedName.clear();

  Notify(0, 0, 0, peOpening);
  if (!targetPath) return Fail(prBadTarget);
  if (!patchPaths || count < 1) return Fail(prPatchOpenFailed);
  for (int32_t i = 0; i < count; ++i) {
    if (!patchPaths[i]) return Fail(prPatchOpenFailed);
  }
  const std::vector<RunPatch> patches = RunPatches(patchPaths, count);
  State.PatchTotal = RunLength = static_cast<int32_t>(patches.size());
  State.TargetPath = targetPath;

  files::HeldTarget opened;
  if (!held) {
    HoldTargetPath(State.TargetPath, opened);
    held = &opened;
  }
  PatchResult result = TakeTarget(*held, targetPath);
  if (result != prOk) return Fail(result);
  // TakeTarget has upper-cased `targetPath`.
  const std::string outputBase = kOutputNamesUpperCased ? std::string(targetPath) : State.TargetPath;
  for (const RunPatch& patch : patches) {
    State.FailedAt = State.PatchesDone + 1;
    result = ApplyOne(patch, outputBase, runOptions);
    if (result != prOk) {
      FailedName = PatchLabel();
      return Fail(result);
    }
    ++State.PatchesDone;
  }
  State.FailedAt = 0;
  result = FlushRecords();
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
  if (State.TargetIsZip && FinishZipTarget() != prOk) return Fail(prZipFailed);
  if (State.LogStream) CloseLog();
  ReleaseRun();
  return prOk;
}

}  // namespace
}  // namespace engine

PatchResult ApplyPatch(char* targetPath, char* patchPath, int32_t options, ProgressCallback callback) {
  return ApplyPatches(targetPath, &patchPath, 1, options, callback);
}

PatchResult ApplyPatches(char* targetPath, char* const* patchPaths, int32_t count, int32_t options,
                         ProgressCallback callback) {
  return engine::Run(nullptr, targetPath, patchPaths, count, options, callback);
}

PatchResult ApplyPatches(const files::HeldTarget& target, char* targetPath, char* const* patchPaths, int32_t count,
                         int32_t options, ProgressCallback callback) {
  return engine::Run(&target, targetPath, patchPaths, count, options, callback);
}

int32_t PatchFailedAt() { return engine::State.FailedAt; }

void SetAllPatchEntries(bool all) { engine::AllEntries = all; }

int32_t PatchRunLength() { return engine::RunLength; }

const char* PatchFailedName() { return engine::FailedName.c_str(); }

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
