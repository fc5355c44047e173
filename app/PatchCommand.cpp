#include "PatchCommand.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "CommandFiles.h"
#include "RunRecord.h"

const char* const kMissingFileMessage = "One of the specified files doesn't exist";
const char* const kSafetyCopyFailedMessage =
    "Cannot make a safety copy of the target file.\nPatching aborted, the file was not changed.";
const char* const kBusyMessage = "The file is being patched by another run.\nNothing was changed.";
const char* const kSameFileMessage = "The file to patch and the patch are the same file.";
const char* const kUndoneMessage = "An interrupted run was undone: the file is back as it was.";
const char* const kInterruptedMessage = "The run was interrupted.\nPatching aborted, original file restored.";
const char* const kLogNotCreatedMessage = "The log file could not be created.";
const char* const kLogCutShortMessage = "The log file could not be written in full.";

std::string RestoreFailedMessage(const std::string& safetyCopy) {
  return "The original file could not be restored.\nIts copy is kept as " + safetyCopy + ".";
}

std::string LeftAloneMessage(const std::string& target, const std::string& original) {
  return "An interrupted run was found, but the file at " + target +
         " is not known to be the one it was patching: it was left alone.\nThe original is kept as " + original + ".";
}

std::string OriginalLostMessage(const std::string& target) {
  return "An interrupted run was found, but the original could not be found.\nThe file at " + target +
         " was left alone: it may be partly patched.";
}

std::string ChainFailureLine(int32_t position, int32_t count, const std::string& patch) {
  return "Patch " + std::to_string(position) + " of " + std::to_string(count) + " failed: " + patch;
}

std::string SyncFailedMessage(const std::string& safetyCopy) {
  return "The patched file could not be saved to the disk.\nIts original content is kept as " + safetyCopy + ".";
}

namespace {

std::vector<char> WritableCopy(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  return copy;
}

// The engine's step callback takes no context: during a run it reaches the view
// of that run through here. Runs never overlap.
PatchCommandView* StepView = nullptr;

void ShowEngineStep(int32_t step, int64_t done, int64_t total) {
  if (StepView) StepView->ShowStep(step, done, total);
}

files::CopyProgress StepHook(PatchCommandView& view, StepKind step) {
  return [&view, step](uint64_t done, uint64_t total) {
    view.ShowStep(step, static_cast<int64_t>(done), static_cast<int64_t>(total));
  };
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The file an engine failure's cause is about.
std::string CausePath(int32_t code, const std::string& target, const std::string& patch) {
  if (code == prBadPatch || code == prPatchOpenFailed) return patch;
  if (code == prBackupFailed) return target + ".BAK";
  return target;
}

// What joins a folder and a name in the paths the user is shown.
#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Bounded: each new try follows a run that has just put a new file in place.
constexpr int kLockTries = 100;
// `<target>.tmp`, then `.tmp.1` ... `.tmp.999`, then a short name of our own.
constexpr int kNumberedCopyNames = 1000;

// The safety copy's name of try `n`.
std::string NumberedCopyName(const std::string& name, int n) {
  return name + ".tmp" + (n == 0 ? "" : "." + std::to_string(n));
}

class Command;
// The engine's callbacks take no context: during a run they reach the command
// through here. Runs never overlap.
Command* RunningCommand = nullptr;

// One patch command on one target.
class Command {
 public:
  Command(PatchCommandView& view, CommandFiles& files) : view_(view), files_(files) {}

  CommandResult Run(const std::string& target, const std::vector<std::string>& patches, PatchOptions options,
                    ProgressCallback callback);

 private:
  // The message with the cause as its last line, when there is one.
  std::string WithCause(const std::string& message, const std::string& path, const std::string& cause) {
    return cause.empty() ? message : message + "\n" + view_.CauseLine(path, cause);
  }
  std::string WithError(const std::string& message, const std::string& path, int error) {
    return WithCause(message, path, error ? files::ErrorText(error) : std::string());
  }
  // "One of the specified files doesn't exist" does not say which of the two, and
  // its cause may say that something is there: the cause line names the file,
  // in a window as on a terminal.
  static std::string MissingFile(const std::string& path, int error) {
    return std::string(kMissingFileMessage) + "\n" + path + ": " + files::ErrorText(error);
  }
  // Opens the target for reading and locks it; false with `result_` set when the
  // command ends here. Nothing about the file is changed yet: a run refused here
  // (busy, or the patch itself) leaves even a read-only target as it was.
  bool HoldTarget(const std::string& target, const std::vector<std::string>& patches);
  // Opens the held target for writing as well (a read-only file owned by the user
  // gets its owner's write permission first); once a refusal is no longer possible.
  // False when it cannot be written, with the system's reason in errno.
  bool MakeWritable();
  // Whether another open's lock turns this run away (then shown, with `result_`
  // set and `refused_` true), given why the lock could not be had.
  bool LockRefused(int error);
  bool MakeSafetyCopy();
  void RemoveSafetyCopy();
  std::string InFolder(const std::string& name) const { return folderPath_ + name; }
  // The engine is about to rename a new file over the target.
  bool Replacing(intptr_t newTarget);
  static bool OnReplacing(intptr_t newTarget) { return RunningCommand && RunningCommand->Replacing(newTarget); }
  // Lists what the engine creates beside the target in the run record.
  void Made(const files::FileIdentity& folder, const std::string& name, const files::FileIdentity& identity,
            bool isFolder);

  PatchCommandView& view_;
  CommandFiles& files_;
  CommandResult result_{CommandOutcome::Ran, prOk, {}};

  std::string targetPath_;  // as the user gave it
  bool refused_ = false;
  // The target as the engine is handed it (ApplyPatches on a held target): the
  // folder of the path as given, held before anything else; the folder the file
  // is in, its name there and the file. The engine never looks the path up again.
  files::HeldTarget held_;
  int pathProblem_ = 0;   // why the folder of the path could not be held
  int writeProblem_ = 0;  // why the target could not be opened for writing
  files::HeldFolder& folder_ = held_.folder;
  std::string folderPath_;  // the held folder's path as shown to the user, with its separator
  std::string& name_ = held_.name;  // the target's name in that folder
  std::string resolvedFolder_;  // the held folder's path, every link resolved, without a final '/'
  files::FileIdentity folderIdentity_;
  files::HeldFolder stateFolder_;  // where the user's run records are kept
  files::HeldFile& target_ = held_.file;
  files::FileIdentity identity_;
  bool writable_ = false;
  RunRecord record_;
  std::string copyName_;
  files::HeldFile copy_;
  files::HeldFile renamed_;  // the new file a ZIP run renamed over the target
};

bool Command::HoldTarget(const std::string& target, const std::vector<std::string>& patches) {
  for (int tries = 0;; ++tries) {
    // A link the user named is resolved once, at the first try; a new try opens the
    // same name in the same folder again, following nothing. The folder of the
    // path as given is held before that first look-up, and a file named there is
    // opened through it: the backup and the log go there, beside the file found.
    // Where it cannot be held the engine refuses the target, saying why.
    if (tries == 0 && !files::OpenFolder(files::FolderOf(target), held_.pathFolder)) pathProblem_ = files::LastError();
    bool readOnly = false;
    const bool opened =
        tries > 0                    ? files::OpenInFolder(folder_, name_, files::Access::Read, target_)
        : held_.pathFolder.IsOpen()  ? files::OpenFileIn(held_.pathFolder, target, files::Access::Read, folder_, name_,
                                                         target_, readOnly)
                                     : files::OpenFile(target, files::Access::Read, folder_, name_, target_, readOnly);
    if (!opened || !files::IdentityOf(target_, identity_)) {
      const int error = files::LastError();
      view_.ShowError(error ? MissingFile(target, error) : std::string(kMissingFileMessage));
      result_ = {CommandOutcome::MissingFile, prOk, {}};
      return false;
    }
    for (const std::string& patch : patches) {
      files::FileIdentity patchIdentity;
      if (files::IdentityOfPath(patch, patchIdentity) && patchIdentity == identity_) {
        view_.ShowError(kSameFileMessage);
        result_ = {CommandOutcome::SameFile, prOk, {}};
        return false;
      }
    }
    // Only asked here, with the file open for reading: the lock itself needs the
    // open for update, which may first give a read-only file its owner's write
    // permission, and a run turned away must change nothing. MakeWritable takes it.
    if (!files::LockFree(target_) && LockRefused(files::LastError())) return false;
    // Free; but a run that ended meanwhile may have put a new archive under the
    // name, and the file held is then no longer in use.
    if (files::NameLeadsTo(folder_, name_, identity_)) return true;
    if (tries == kLockTries) {
      view_.ShowError(kBusyMessage);
      result_ = {CommandOutcome::Busy, prOk, {}};
      return false;
    }
  }
}

bool Command::MakeWritable() {
  if (writable_) return true;
  files::HeldFile update;
  bool writable = false;
  files::FileIdentity updateIdentity;
  if (!files::OpenForUpdate(folder_, name_, update, writable)) return false;
  const int refused = writable ? 0 : files::LastError();
  if (!files::IdentityOf(update, updateIdentity) || !(updateIdentity == identity_)) {
    errno = files::kReplacedMeanwhile;
    return false;
  }
  if (!writable) {
    errno = refused;
    return false;
  }
  // The run's lock, on the open that writes. Another run that came in since
  // HoldTarget asked holds it now.
  if (!files::TryLock(update) && LockRefused(files::LastError())) {
    errno = files::kLockedElsewhere;
    return false;
  }
  target_ = std::move(update);
  writable_ = true;
  return true;
}

bool Command::LockRefused(int error) {
  refused_ = true;
  // A reader's lock cannot be another run's; where nobody else may write the
  // file, this user's other runs are held off by the run record alone.
  if (error == files::kReadersHoldLock && files::OwnedByUs(target_) && (files::PermissionBits(target_) & 022) == 0) {
    refused_ = false;
    return false;
  }
  if (error == files::kLockedElsewhere || error == files::kReadersHoldLock) {
    view_.ShowError(kBusyMessage);
    result_ = {CommandOutcome::Busy, prOk, {}};
  } else {
    view_.ShowError(WithError(kSafetyCopyFailedMessage, targetPath_, error));
    result_ = {CommandOutcome::SafetyCopyFailed, prOk, {}};
  }
  return true;
}

bool Command::MakeSafetyCopy() {
  const uint32_t mode = files::PermissionBits(target_) & 0666;
  bool tooLong = false;
  for (int n = 0; copyName_.empty(); ++n) {
    // Numbered names first, as a user expects; when the name is too long for the
    // file system or all are taken, a short one that nobody can take ahead.
    const bool numbered = n < kNumberedCopyNames && !tooLong;
    const std::string name = numbered ? NumberedCopyName(name_, n) : files::RandomName(files::RunTag(name_) + "copy-");
    // Written down before it exists: a run killed just after creating it is still
    // known to have made it. The first name is in the record from its start.
    if (!record_.NamesCopy(name) && !record_.NoteCopy(name, nullptr, false)) return false;
    if (files::CreateInFolder(folder_, name, mode, copy_, files::GroupOf(target_))) {
      copyName_ = name;
      files::FileIdentity created;
      if (!files::IdentityOf(copy_, created) || !record_.NoteCopy(name, &created, false)) return false;
    } else if (numbered && files::LastError() == ENAMETOOLONG) {
      tooLong = true;
    } else if (files::LastError() != EEXIST || n > kNumberedCopyNames + 10) {
      return false;
    }
  }
  files::FileIdentity copyIdentity;
  errno = 0;
  if (!files_.CopyToSafety(target_, copy_, StepHook(view_, skSafetyCopy))) return false;
  // Syncing a large copy takes a while, and the status line says so.
  view_.ShowStep(skSave, 0, 0);
  return files::Sync(copy_) && files::IdentityOf(copy_, copyIdentity) && files::Sync(folder_) &&
         record_.NoteCopy(copyName_, &copyIdentity, true);
}

void Command::RemoveSafetyCopy() {
  if (!copyName_.empty()) files::RemoveInFolder(folder_, copyName_);
  copy_.Close();
  copyName_.clear();
}

bool Command::Replacing(intptr_t newTarget) {
  return files::HoldDuplicate(newTarget, renamed_) && record_.NoteReplacement(renamed_);
}

void Command::Made(const files::FileIdentity& folder, const std::string& name, const files::FileIdentity& identity,
                   bool isFolder) {
  // Only the target's folder is the record's; a backup beside a link the user
  // named elsewhere is made under a fresh name there and renamed at once.
  // A note that fails leaves, at worst, that one file behind should the run die.
  if (folder == folderIdentity_) record_.NoteMade(name, identity, isFolder);
}

CommandResult Command::Run(const std::string& target, const std::vector<std::string>& patches, PatchOptions options,
                           ProgressCallback callback) {
  if (patches.empty()) {
    view_.ShowError(kMissingFileMessage);
    return {CommandOutcome::MissingFile, prOk, {}};
  }
  std::vector<std::string> paths{target};
  paths.insert(paths.end(), patches.begin(), patches.end());
  for (const std::string& path : paths) {
    const int problem = files::FileProblem(path);
    if (problem != 0) {
      // A name that leads to nothing needs no cause; a folder or a FIFO does.
      view_.ShowError(problem == ENOENT || path.empty() ? std::string(kMissingFileMessage) : MissingFile(path, problem));
      return {CommandOutcome::MissingFile, prOk, {}};
    }
  }
  targetPath_ = target;
  if (!HoldTarget(target, patches)) return result_;
  // The copy is named to the user in the folder as they named it, unless they named
  // a link to a file elsewhere.
  const std::string folder = files::FolderOf(files::ResolveLinks(target));
  const std::string given = target.substr(0, target.size() - files::NameOf(target).size());
  const bool asGiven =
      target.substr(given.size()) == name_ && files::ResolveLinks(given.empty() ? "." : given) == folder;
  const bool ended = !folder.empty() && (folder.back() == '/' || folder.back() == kSeparator);
  folderPath_ = asGiven ? given : ended ? folder : folder + kSeparator;
  resolvedFolder_ = folder;

  // Without a record a crash could not be undone, so no run starts without one.
  std::string statePath;
  if (!files::OpenStateFolder(stateFolder_, statePath) || !files::IdentityOf(folder_, folderIdentity_)) {
    view_.ShowError(WithError(kSafetyCopyFailedMessage, statePath, files::LastError()));
    return {CommandOutcome::SafetyCopyFailed, prOk, {}};
  }

  // What a killed run left is undone before anything else happens.
  const RunTarget self{&stateFolder_, &folder_, resolvedFolder_, name_, &target_, identity_};
  const DeadRuns dead = UndoDeadRuns(self, [this](const files::HeldFile& copy) {
    return MakeWritable() && files_.Restore(copy, target_, {});
  });
  if (refused_) return result_;
  if (dead.busy) {
    view_.ShowError(kBusyMessage);
    return {CommandOutcome::Busy, prOk, {}};
  }
  const std::string kept = dead.keptName.empty()           ? std::string()
                           : dead.keptFolder == resolvedFolder_ ? InFolder(dead.keptName)
                                                                : dead.keptFolder + kSeparator + dead.keptName;
  if (dead.failed) {
    view_.ShowError(WithError("An interrupted run was found.\n" + RestoreFailedMessage(kept), target, dead.error));
    return {CommandOutcome::RestoreFailed, prOk, kept};
  }
  // Nothing is written, and nothing patched, before the user has read this.
  if (dead.leftAlone) {
    view_.ShowError(LeftAloneMessage(target, kept));
    return {CommandOutcome::RestoreFailed, prOk, kept};
  }
  if (dead.lost) {
    view_.ShowError(OriginalLostMessage(target));
    return {CommandOutcome::RestoreFailed, prOk, {}};
  }
  if (dead.restored) view_.ShowNotice(kUndoneMessage);
  // A target that cannot be written still goes to the engine, which says why it
  // cannot patch it; there is then nothing to put back.
  if (!MakeWritable()) {
    if (refused_) return result_;
    writeProblem_ = files::LastError() != 0 ? files::LastError() : EACCES;
  }

  // The progress window comes first: the copy of a large target takes seconds.
  view_.BeginRun();
  // Without a safety copy a failed run could not be undone, so none is started.
  const bool recorded = record_.Create(stateFolder_, target_, identity_, resolvedFolder_ + "/" + name_, NumberedCopyName(name_, 0));
  if (!recorded && files::LastError() == EEXIST) {
    // Another run of this user holds the file (where only readers hold its lock).
    view_.ShowError(kBusyMessage);
    view_.EndRun();
    return {CommandOutcome::Busy, prOk, {}};
  }
  if (!recorded || !MakeSafetyCopy()) {
    const int error = files::LastError();
    RemoveSafetyCopy();
    record_.Remove();
    view_.ShowError(WithError(kSafetyCopyFailedMessage, target, error));
    view_.EndRun();
    return {CommandOutcome::SafetyCopyFailed, prOk, {}};
  }
  const std::string safetyCopy = InFolder(copyName_);

  int32_t code = prOk;
  int32_t failedAt = 0;
  int32_t runLength = static_cast<int32_t>(patches.size());
  std::string failedName;
  if (!PatchStopRequested()) {
    // The engine works on the held target alone, whatever the path leads to now.
    held_.problem = !held_.pathFolder.IsOpen() ? (pathProblem_ != 0 ? pathProblem_ : EBADF)
                    : writable_                ? 0
                                               : writeProblem_;
    // BPS and UPS read the original's bytes from the copy just made.
    UseSafetyCopy(copy_.Get());
    std::vector<char> targetCopy = WritableCopy(target);
    std::vector<std::vector<char>> patchCopies;
    std::vector<char*> patchPaths;
    for (const std::string& patch : patches) patchCopies.push_back(WritableCopy(patch));
    for (std::vector<char>& copy : patchCopies) patchPaths.push_back(copy.data());
    StepView = &view_;
    SetStepCallback(ShowEngineStep);
    RunningCommand = this;
    SetReplaceCallback(OnReplacing);
    files::WatchCreations([this](const files::FileIdentity& folder, const std::string& name,
                                 const files::FileIdentity& identity, bool isFolder) {
      Made(folder, name, identity, isFolder);
    });
    code = ApplyPatches(held_, targetCopy.data(), patchPaths.data(), static_cast<int32_t>(patchPaths.size()),
                        options, callback);
    failedAt = PatchFailedAt();
    runLength = PatchRunLength();
    failedName = PatchFailedName();
    files::WatchCreations({});
    SetReplaceCallback(nullptr);
    RunningCommand = nullptr;
    SetStepCallback(nullptr);
    StepView = nullptr;
    // A new archive whose rename failed went with the run's work folder: it has no
    // name left, and the target is still the file held from the start.
    if (renamed_.IsOpen() && files::LinkCount(renamed_) == 0) renamed_.Close();
  }
  const bool interrupted = PatchStopRequested();

  if (IsFailureCode(code) || interrupted) {
    // Put back first; then one message that says what really happened.
    const std::string cause = interrupted ? std::string() : std::string(PatchFailureCause());
    // The engine names the patch as passed, with a ZIP patch entry's name where
    // an archive stood for several (SetAllPatchEntries).
    const std::string failedPatch = failedName.empty() ? patches.front() : failedName;
    const std::string causePath = CausePath(code, target, failedPatch);
    // With several patches, the line after the result's first one says which failed.
    const std::string which =
        runLength > 1 && failedAt > 0 ? "\n" + ChainFailureLine(failedAt, runLength, failedPatch) : std::string();
    const std::string message = std::string(interrupted ? kInterruptedMessage : PatchResultMessage(code)) + which;
    // Only ever through a held handle: the target, or the new archive a ZIP run
    // renamed over it. Whatever the name leads to now is not looked up again.
    const files::HeldFile& current = renamed_.IsOpen() ? renamed_ : target_;
    // A target the run never changed (one it could not open, say) needs no copy
    // back; trying would only fail where the file is not ours to write.
    errno = 0;
    bool restored =
        files::SameContents(copy_, current) || files_.Restore(copy_, current, StepHook(view_, skRestore));
    int error = restored ? 0 : files::LastError();
    // The file is whole again, but when its name was taken away or given to another
    // file meanwhile, no name leads to it there: the copy is what the user finds.
    files::FileIdentity currentIdentity;
    if (restored && !(files::IdentityOf(current, currentIdentity) && files::NameLeadsTo(folder_, name_, currentIdentity))) {
      restored = false;
      error = 0;
    }
    if (!restored) {
      view_.ShowError(WithError(FirstLine(message) + which + "\n" + RestoreFailedMessage(safetyCopy), target, error));
      view_.EndRun();
      return {CommandOutcome::RestoreFailed, code, safetyCopy};
    }
    // The target is final: from here a dead run's record only asks for cleaning up.
    record_.NoteDone();
    view_.ShowError(WithCause(message, causePath, cause));
    view_.EndRun();
    RemoveSafetyCopy();
    record_.Remove();
    return {interrupted ? CommandOutcome::Interrupted : CommandOutcome::Ran, code, {}};
  }

  // The patched bytes reach the disk before the only other copy of the old ones is
  // given up. The held file is synced whatever its name leads to now: a plain
  // target renamed during the run is still the file that was patched. (A ZIP run
  // has synced the new archive it put in place itself; the old one it held has
  // nothing unwritten.)
  errno = 0;
  view_.ShowStep(skSave, 0, 0);
  bool synced = files_.SyncTarget(target_);
  const int error = synced ? 0 : files::LastError();
  synced = synced && files::Sync(folder_);
  // Committed before anyone is told: once the record says "done" no later run
  // takes the file back to its old content, whatever becomes of this one while
  // its message is up (a kill, a logout, a crash).
  synced = synced && record_.NoteDone();
  if (!synced) {
    view_.ShowError(WithError(SyncFailedMessage(safetyCopy), target, error ? error : files::LastError()));
    view_.EndRun();
    return {CommandOutcome::SyncFailed, code, safetyCopy};
  }
  RemoveSafetyCopy();
  record_.Remove();
  // The remark first: a window adds it to the result's box.
  if (LogRequested(options) && *PatchLogProblem()) {
    view_.ShowRemark(WithCause(PatchLogCutShort() ? kLogCutShortMessage : kLogNotCreatedMessage,
                               target + ".LOG.TXT", PatchLogProblem()));
  }
  // A format with checksums adds that its result was verified.
  const std::string verified = PatchVerifiedNote();
  view_.ShowSuccess(verified.empty() ? std::string(PatchResultMessage(code))
                                     : std::string(PatchResultMessage(code)) + "\n" + verified);
  view_.EndRun();
  return {CommandOutcome::Ran, code, {}};
}

}  // namespace

CommandResult RunPatchCommand(const std::string& target, const std::string& patch, PatchOptions options,
                              ProgressCallback callback, PatchCommandView& view, CommandFiles& files) {
  return RunPatchCommand(target, std::vector<std::string>{patch}, options, callback, view, files);
}

CommandResult RunPatchCommand(const std::string& target, const std::vector<std::string>& patches,
                              PatchOptions options, ProgressCallback callback, PatchCommandView& view,
                              CommandFiles& files) {
  Command command(view, files);
  return command.Run(target, patches, options, callback);
}

CommandResult RunPatchCommand(const std::string& target, const std::vector<std::string>& patches,
                              PatchOptions options, ProgressCallback callback, PatchCommandView& view) {
  CommandFiles files;
  return RunPatchCommand(target, patches, options, callback, view, files);
}

CommandResult RunPatchCommand(const std::string& target, const std::string& patch, PatchOptions options,
                              ProgressCallback callback, PatchCommandView& view) {
  CommandFiles files;
  return RunPatchCommand(target, patch, options, callback, view, files);
}
