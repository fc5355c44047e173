#include "PatchCommand.h"

#include <cerrno>
#include <vector>

#include "RunRecord.h"

const char* const kMissingFileMessage = "One of the specified files doesn't exist";
const char* const kSafetyCopyFailedMessage =
    "Cannot make a safety copy of the target file.\nPatching aborted, the file was not changed.";
const char* const kBusyMessage = "The file is being patched by another run.\nNothing was changed.";
const char* const kSameFileMessage = "The file to patch and the patch are the same file.";
const char* const kUndoneMessage = "An interrupted run was undone: the file is back as it was.";
const char* const kInterruptedMessage = "The run was interrupted.\nPatching aborted, original file restored.";

std::string RestoreFailedMessage(const std::string& safetyCopy) {
  return "The original file could not be restored.\nIts copy is kept as " + safetyCopy + ".";
}

std::string SyncFailedMessage(const std::string& safetyCopy) {
  return "The patched file could not be saved to the disk.\nIts original content is kept as " + safetyCopy + ".";
}

bool CommandFiles::CopyToSafety(const files::HeldFile& target, const files::HeldFile& copy,
                                const files::CopyProgress& progress) {
  return files::CopyContents(target, copy, progress);
}

bool CommandFiles::Restore(const files::HeldFile& copy, const files::HeldFile& target,
                           const files::CopyProgress& progress) {
  return files::CopyContents(copy, target, progress) && files::Sync(target);
}

bool CommandFiles::SyncTarget(const files::HeldFile& target) { return files::Sync(target); }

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

// Bounded: each new try follows a run that has just put a new file in place.
constexpr int kLockTries = 100;
// `<target>.tmp`, then `.tmp.1` ... `.tmp.999`, then a short name of our own.
constexpr int kNumberedCopyNames = 1000;

// One patch command on one target.
class Command {
 public:
  Command(PatchCommandView& view, CommandFiles& files) : view_(view), files_(files) {}

  CommandResult Run(const std::string& target, const std::string& patch, PatchOptions options,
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
  // Opens and locks the target; false with `result_` set when the command ends here.
  bool HoldTarget(const std::string& target, const std::string& patch);
  bool MakeSafetyCopy();
  // The file the target's name leads to now: the held one, or the new archive a
  // ZIP run put in its place.
  bool CurrentTarget(files::HeldFile& other, const files::HeldFile*& current);
  void RemoveSafetyCopy();
  std::string InFolder(const std::string& name) const { return folderPath_ + name; }

  PatchCommandView& view_;
  CommandFiles& files_;
  CommandResult result_{CommandOutcome::Ran, prOk, {}};

  files::HeldFolder folder_;
  std::string folderPath_;  // the held folder's path as shown to the user, with its '/'
  std::string name_;        // the target's name in that folder
  files::HeldFile target_;
  files::FileIdentity identity_;
  bool writable_ = false;
  RunRecord record_;
  std::string copyName_;
  files::HeldFile copy_;
};

bool Command::HoldTarget(const std::string& target, const std::string& patch) {
  for (int tries = 0;; ++tries) {
    // A link the user named is resolved once, at the first try; a new try opens the
    // same name in the same folder again, following nothing.
    const bool opened = tries == 0 ? files::OpenFile(target, files::Access::ReadWrite, folder_, name_, target_, writable_)
                                   : files::OpenForUpdate(folder_, name_, target_, writable_);
    if (!opened || !files::IdentityOf(target_, identity_)) {
      const int error = files::LastError();
      view_.ShowError(error ? MissingFile(target, error) : std::string(kMissingFileMessage));
      result_ = {CommandOutcome::MissingFile, prOk, {}};
      return false;
    }
    files::FileIdentity patchIdentity;
    if (files::IdentityOfPath(patch, patchIdentity) && patchIdentity == identity_) {
      view_.ShowError(kSameFileMessage);
      result_ = {CommandOutcome::SameFile, prOk, {}};
      return false;
    }
    if (!files::TryLock(target_)) {
      const int error = files::LastError();
      if (error == files::kLockedElsewhere) {
        view_.ShowError(kBusyMessage);
        result_ = {CommandOutcome::Busy, prOk, {}};
      } else {
        view_.ShowError(WithError(kSafetyCopyFailedMessage, target, error));
        result_ = {CommandOutcome::SafetyCopyFailed, prOk, {}};
      }
      return false;
    }
    // Locked; but a run that ended meanwhile may have put a new archive under the
    // name, and the lock then guards a file no longer in use.
    if (files::NameLeadsTo(folder_, name_, identity_)) return true;
    if (tries == kLockTries) {
      view_.ShowError(kBusyMessage);
      result_ = {CommandOutcome::Busy, prOk, {}};
      return false;
    }
  }
}

bool Command::MakeSafetyCopy() {
  const uint32_t mode = files::PermissionBits(target_) & 0666;
  bool tooLong = false;
  for (int n = 0; copyName_.empty(); ++n) {
    // Numbered names first, as a user expects; when the name is too long for the
    // file system or all are taken, a short one that nobody can take ahead.
    const bool numbered = n < kNumberedCopyNames && !tooLong;
    const std::string name = numbered ? name_ + ".tmp" + (n == 0 ? "" : "." + std::to_string(n))
                                      : files::RandomName(files::RunTag(name_) + "copy-");
    // Written down before it exists: a run killed just after creating it is still
    // known to have made it.
    if (!record_.Note(name, nullptr)) return false;
    if (files::CreateInFolder(folder_, name, mode, copy_)) {
      copyName_ = name;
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
         record_.Note(copyName_, &copyIdentity);
}

void Command::RemoveSafetyCopy() {
  if (!copyName_.empty()) files::RemoveInFolder(folder_, copyName_);
  copy_.Close();
  copyName_.clear();
}

bool Command::CurrentTarget(files::HeldFile& other, const files::HeldFile*& current) {
  current = &target_;
  if (files::NameLeadsTo(folder_, name_, identity_)) return true;
  if (!files::OpenInFolder(folder_, name_, files::Access::ReadWrite, other)) return false;
  current = &other;
  return true;
}

CommandResult Command::Run(const std::string& target, const std::string& patch, PatchOptions options,
                           ProgressCallback callback) {
  for (const std::string& path : {target, patch}) {
    const int problem = files::FileProblem(path);
    if (problem != 0) {
      // A name that leads to nothing needs no cause; a folder or a FIFO does.
      view_.ShowError(problem == ENOENT || path.empty() ? std::string(kMissingFileMessage) : MissingFile(path, problem));
      return {CommandOutcome::MissingFile, prOk, {}};
    }
  }
  if (!HoldTarget(target, patch)) return result_;
  // The copy is named to the user in the folder as they named it, unless they named
  // a link to a file elsewhere.
  const std::string folder = files::FolderOf(files::ResolveLinks(target));
  const size_t slash = target.find_last_of('/');
  const std::string given = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const bool asGiven =
      target.substr(given.size()) == name_ && files::ResolveLinks(given.empty() ? "." : given) == folder;
  folderPath_ = asGiven ? given : folder + "/";

  // What a killed run left is undone before anything else happens.
  const DeadRuns dead = UndoDeadRuns(folder_, name_, [this](const files::HeldFile& copy) {
    errno = writable_ ? 0 : EACCES;
    return writable_ && files_.Restore(copy, target_, {});
  });
  if (dead.busy) {
    view_.ShowError(kBusyMessage);
    return {CommandOutcome::Busy, prOk, {}};
  }
  if (dead.failed) {
    view_.ShowError(WithError("An interrupted run was found.\n" + RestoreFailedMessage(InFolder(dead.keptCopy)),
                              target, dead.error));
    return {CommandOutcome::RestoreFailed, prOk, InFolder(dead.keptCopy)};
  }
  if (dead.restored) view_.ShowNotice(kUndoneMessage);

  // The progress window comes first: the copy of a large target takes seconds.
  view_.BeginRun();
  // Without a safety copy a failed run could not be undone, so none is started.
  if (!record_.Create(folder_, name_) || !MakeSafetyCopy()) {
    const int error = files::LastError();
    RemoveSafetyCopy();
    record_.Remove();
    view_.ShowError(WithError(kSafetyCopyFailedMessage, target, error));
    view_.EndRun();
    return {CommandOutcome::SafetyCopyFailed, prOk, {}};
  }
  const std::string safetyCopy = InFolder(copyName_);

  int32_t code = prOk;
  if (!PatchStopRequested()) {
    ExpectTarget(identity_.device, identity_.file);
    std::vector<char> targetCopy = WritableCopy(target);
    std::vector<char> patchCopy = WritableCopy(patch);
    StepView = &view_;
    SetStepCallback(ShowEngineStep);
    code = ApplyPatch(targetCopy.data(), patchCopy.data(), options, callback);
    SetStepCallback(nullptr);
    StepView = nullptr;
  }
  const bool interrupted = PatchStopRequested();

  if (IsFailureCode(code) || interrupted) {
    // Put back first; then one message that says what really happened.
    const std::string cause = interrupted ? std::string() : std::string(PatchFailureCause());
    const std::string causePath = CausePath(code, target, patch);
    const std::string message = interrupted ? kInterruptedMessage : PatchResultMessage(code);
    files::HeldFile other;
    const files::HeldFile* current = nullptr;
    // A target the run never changed (one it could not open, say) needs no copy
    // back; trying would only fail where the file is not ours to write.
    errno = 0;
    bool restored = CurrentTarget(other, current) &&
                    (files::SameContents(copy_, *current) || files_.Restore(copy_, *current, StepHook(view_, skRestore)));
    const int error = restored ? 0 : files::LastError();
    if (!restored) {
      view_.ShowError(WithError(FirstLine(message) + "\n" + RestoreFailedMessage(safetyCopy), target, error));
      view_.EndRun();
      return {CommandOutcome::RestoreFailed, code, safetyCopy};
    }
    view_.ShowError(WithCause(message, causePath, cause));
    view_.EndRun();
    RemoveSafetyCopy();
    record_.Remove();
    return {interrupted ? CommandOutcome::Interrupted : CommandOutcome::Ran, code, {}};
  }

  // The patched bytes reach the disk before the only other copy of the old ones is
  // given up. A ZIP run has synced the new archive it put in place itself.
  bool synced = true;
  errno = 0;
  view_.ShowStep(skSave, 0, 0);
  if (files::NameLeadsTo(folder_, name_, identity_)) synced = files_.SyncTarget(target_);
  const int error = synced ? 0 : files::LastError();
  synced = synced && files::Sync(folder_);
  if (!synced) {
    view_.ShowError(WithError(SyncFailedMessage(safetyCopy), target, error ? error : files::LastError()));
    view_.EndRun();
    return {CommandOutcome::SyncFailed, code, safetyCopy};
  }
  // The remark first: a window adds it to the result's box.
  if (LogRequested(options) && *PatchLogProblem()) {
    view_.ShowRemark(WithCause("The log file could not be created.", target + ".LOG.TXT", PatchLogProblem()));
  }
  view_.ShowSuccess(PatchResultMessage(code));
  view_.EndRun();
  RemoveSafetyCopy();
  record_.Remove();
  return {CommandOutcome::Ran, code, {}};
}

}  // namespace

CommandResult RunPatchCommand(const std::string& target, const std::string& patch, PatchOptions options,
                              ProgressCallback callback, PatchCommandView& view, CommandFiles& files) {
  Command command(view, files);
  return command.Run(target, patch, options, callback);
}
