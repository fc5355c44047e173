// The patch command, shared by the main window and the command-line companion:
// existence test, the target opened and locked, an interrupted earlier run undone,
// safety copy, engine run, restore on failure, result message, safety copy removed.
// Plain code: the windows (or the terminal) and the file services are reached
// through the two interfaces below, so tests can stand in for either.
#pragma once

#include <cstdint>
#include <string>

#include "FileServices.h"
#include "PatchEngine.h"

// Texts of the command's own boxes.
extern const char* const kMissingFileMessage;       // "One of the specified files doesn't exist"
extern const char* const kSafetyCopyFailedMessage;  // no safety copy: nothing was run
extern const char* const kBusyMessage;              // another run holds the target
extern const char* const kSameFileMessage;          // target and patch are one file
extern const char* const kUndoneMessage;            // a dead run's change was undone first
extern const char* const kInterruptedMessage;       // stopped on request, original restored
// "The original file could not be restored.\nIts copy is kept as <path>."
std::string RestoreFailedMessage(const std::string& safetyCopy);
// The patched file could not be synced: its old content is kept under <path>.
std::string SyncFailedMessage(const std::string& safetyCopy);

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
  // The main window gives way to the progress window, which is on screen before
  // the first slow step (the safety copy) starts.
  virtual void BeginRun() = 0;
  virtual void EndRun() = 0;    // the progress window closes, the main window returns
  // How far a long step has come (a StepKind of the engine, bytes done and in
  // all); called many times a second while the step runs.
  virtual void ShowStep(int32_t step, int64_t done, int64_t total) {
    (void)step;
    (void)done;
    (void)total;
  }
  // Something the user must know that is neither the result nor an error: an
  // earlier run was undone.
  virtual void ShowNotice(const std::string& message) { ShowSuccess(message); }
  // A remark on a run that succeeded: a requested log that could not be made.
  // Comes just before ShowSuccess; the terminal prints it, the window adds it to
  // the result's box.
  virtual void ShowRemark(const std::string& message) { (void)message; }
  // The last line of a message whose failure has a system cause: the cause alone
  // in a window; a terminal names the file as well.
  virtual std::string CauseLine(const std::string& path, const std::string& cause) {
    (void)path;
    return cause;
  }
};

// The file services the command uses; the default forwards to the real ones.
class CommandFiles {
 public:
  virtual ~CommandFiles() = default;
  // The safety copy's content, from the target.
  virtual bool CopyToSafety(const files::HeldFile& target, const files::HeldFile& copy,
                            const files::CopyProgress& progress);
  // The target's content back from its copy, synced.
  virtual bool Restore(const files::HeldFile& copy, const files::HeldFile& target,
                       const files::CopyProgress& progress);
  // The patched target's content to the disk.
  virtual bool SyncTarget(const files::HeldFile& target);
};

enum class CommandOutcome {
  MissingFile,       // a path names no existing file: nothing happened
  SafetyCopyFailed,  // the safety copy could not be made: the engine was not run
  Ran,               // the engine ran; `code` says how it went
  RestoreFailed,     // the target could not be put back (after a failed run or a dead one)
  Busy,              // another run works on the same file: nothing happened
  SameFile,          // target and patch are one file: nothing happened
  Interrupted,       // stopped on request; the target holds its old content
  SyncFailed         // patched, but the patched content may not be on the disk
};

struct CommandResult {
  CommandOutcome outcome;
  int32_t code;            // ApplyPatch's result when the engine ran, else prOk
  std::string safetyCopy;  // the copy kept when the target could not be put back or synced
};

// Runs the whole command. `target` and `patch` are the paths as the user entered
// them; the engine gets fresh writable copies.
CommandResult RunPatchCommand(const std::string& target, const std::string& patch, PatchOptions options,
                              ProgressCallback callback, PatchCommandView& view, CommandFiles& files);
