#include "PatchCommand.h"

#include <vector>

#include "FileServices.h"

const char* const kMissingFileMessage = "One of the specified files doesn't exist";
const char* const kSafetyCopyFailedMessage =
    "Cannot make a safety copy of the target file.\nPatching aborted, the file was not changed.";

std::string RestoreFailedMessage(const std::string& safetyCopy) {
  return "The original file could not be restored.\nIts copy is kept as " + safetyCopy + ".";
}

bool CommandFiles::FileExists(const std::string& path) { return files::FileExists(path); }

bool CommandFiles::CopyToUniqueFile(const std::string& from, const std::string& base, std::string& created) {
  return files::CopyToUniqueFile(from, base, created);
}

bool CommandFiles::CopyFileOver(const std::string& from, const std::string& to) {
  return files::CopyFileOver(from, to);
}

bool CommandFiles::SameContent(const std::string& a, const std::string& b) {
  return files::SameContent(a, b);
}

bool CommandFiles::SyncFile(const std::string& path) { return files::SyncFile(path); }

bool CommandFiles::DeleteFile(const std::string& path) { return files::DeleteFile(path); }

namespace {

std::vector<char> WritableCopy(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  return copy;
}

}  // namespace

CommandResult RunPatchCommand(const std::string& target, const std::string& patch, PatchOptions options,
                              ProgressCallback callback, PatchCommandView& view, CommandFiles& files) {
  if (!files.FileExists(target) || !files.FileExists(patch)) {
    view.ShowError(kMissingFileMessage);
    return {CommandOutcome::MissingFile, prOk, {}};
  }
  // Without a safety copy a failed run could not be undone, so none is started.
  // A file already under the copy's name is left alone: the next free name is used.
  std::string safetyCopy;
  if (!files.CopyToUniqueFile(target, target + ".tmp", safetyCopy)) {
    view.ShowError(kSafetyCopyFailedMessage);
    return {CommandOutcome::SafetyCopyFailed, prOk, {}};
  }

  view.BeginRun();
  std::vector<char> targetCopy = WritableCopy(target);
  std::vector<char> patchCopy = WritableCopy(patch);
  const int32_t code = ApplyPatch(targetCopy.data(), patchCopy.data(), options, callback);

  bool restored = true;
  if (IsFailureCode(code)) {
    view.ShowError(PatchResultMessage(code));
    // A target the run never changed (one it could not open, say) needs no copy
    // back; trying would only fail where the file is not ours to write.
    restored = files.SameContent(safetyCopy, target) || files.CopyFileOver(safetyCopy, target);
  } else {
    view.ShowSuccess(PatchResultMessage(code));
    // The patched bytes reach the disk before the only other copy of the old ones
    // is given up.
    files.SyncFile(target);
  }
  view.EndRun();

  if (!restored) {
    view.ShowError(RestoreFailedMessage(safetyCopy));
    return {CommandOutcome::RestoreFailed, code, safetyCopy};
  }
  files.DeleteFile(safetyCopy);
  return {CommandOutcome::Ran, code, {}};
}
