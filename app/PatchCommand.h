// The patch command, shared by the main window and the command-line companion:
// existence test, safety copy, engine run, result message, restore on failure,
// safety copy removed. Plain code: the windows (or the terminal) and the file
// services are reached through the two interfaces below, so tests can stand in
// for either.
#pragma once

#include <cstdint>
#include <string>

#include "PatchEngine.h"

// Texts of the command's own boxes.
extern const char* const kMissingFileMessage;       // "One of the specified files doesn't exist"
extern const char* const kSafetyCopyFailedMessage;  // no safety copy: nothing was run
// "The original file could not be restored.\nIts copy is kept as <path>."
std::string RestoreFailedMessage(const std::string& safetyCopy);

// The options word: "Backup Copy" in the low byte, "Log File" in the high byte.
constexpr PatchOptions OptionsWord(bool backupCopy, bool logFile) {
  return static_cast<PatchOptions>((backupCopy ? 1 : 0) | (logFile ? 1 : 0) << 8);
}

// What the command shows. The window implements it with message boxes and its two
// forms; the terminal with its output streams.
class PatchCommandView {
 public:
  virtual ~PatchCommandView() = default;
  virtual void ShowError(const std::string& message) = 0;    // modal error box
  virtual void ShowSuccess(const std::string& message) = 0;  // modal plain box, titled with the program's name
  virtual void BeginRun() = 0;  // the main window gives way to the progress window
  virtual void EndRun() = 0;    // the progress window closes, the main window returns
};

// The file services the command uses; the default forwards to the real ones.
class CommandFiles {
 public:
  virtual ~CommandFiles() = default;
  virtual bool FileExists(const std::string& path);
  virtual bool CopyToUniqueFile(const std::string& from, const std::string& base, std::string& created);
  virtual bool CopyFileOver(const std::string& from, const std::string& to);
  virtual bool SameContent(const std::string& a, const std::string& b);
  virtual bool SyncFile(const std::string& path);
  virtual bool DeleteFile(const std::string& path);
};

enum class CommandOutcome {
  MissingFile,        // a path names no existing file: nothing happened
  SafetyCopyFailed,   // the safety copy could not be made: the engine was not run
  Ran,                // the engine ran; `code` says how it went
  RestoreFailed       // the engine failed and the target could not be put back
};

struct CommandResult {
  CommandOutcome outcome;
  int32_t code;            // ApplyPatch's result when the engine ran, else prOk
  std::string safetyCopy;  // the copy kept when the restore failed
};

// Runs the whole command. `target` and `patch` are the paths as the user entered
// them; the engine gets fresh writable copies.
CommandResult RunPatchCommand(const std::string& target, const std::string& patch, PatchOptions options,
                              ProgressCallback callback, PatchCommandView& view, CommandFiles& files);
