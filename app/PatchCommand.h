// The patch command, shared by the main window and the command-line companion:
// existence test, the target opened and locked, an interrupted earlier run undone,
// safety copy, engine run, restore on failure, result message, safety copy removed.
// Plain code: the windows (or the terminal) are reached through PatchCommandView
// below and the file services through CommandFiles (CommandFiles.h), so tests can
// stand in for either. This header needs no file services: the windows and the
// terminal include it and run the command on the real ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PatchEngine.h"

// Texts of the command's own boxes.
extern const char* const kMissingFileMessage;       // "One of the specified files doesn't exist"
extern const char* const kSafetyCopyFailedMessage;  // no safety copy: nothing was run
extern const char* const kBusyMessage;              // another run holds the target
extern const char* const kSameFileMessage;          // target and patch are one file
extern const char* const kUndoneMessage;            // a dead run's change was undone first
extern const char* const kInterruptedMessage;       // stopped on request, original restored
// Remarks after a success that asked for a log; the cause follows as the last line.
extern const char* const kLogNotCreatedMessage;  // "The log file could not be created."
extern const char* const kLogCutShortMessage;    // created, but a write or its close failed
// "The original file could not be restored.\nIts copy is kept as <path>."
std::string RestoreFailedMessage(const std::string& safetyCopy);
// A dead run was found, but the file at the target's name is not known to be the
// one it was patching: nothing was written, its original is kept under <original>.
std::string LeftAloneMessage(const std::string& target, const std::string& original);
// A dead run was found whose safety copy is gone: nothing was written.
std::string OriginalLostMessage(const std::string& target);
// The patched file could not be synced: its old content is kept under <path>.
std::string SyncFailedMessage(const std::string& safetyCopy);

// A run of several patches that failed at one of them: "Patch 2 of 3 failed: <path>",
// the line after the result's message that says which.
std::string ChainFailureLine(int32_t position, int32_t count, const std::string& patch);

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

// The file services the command uses (CommandFiles.h).
class CommandFiles;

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
// The same on the real file services: what the windows and the terminal run.
CommandResult RunPatchCommand(const std::string& target, const std::string& patch, PatchOptions options,
                              ProgressCallback callback, PatchCommandView& view);

// Several patches applied in the order given, in one run: one lock, one safety
// copy, one backup of the original and one log (ApplyPatches). Any failure puts
// the original back, and its message names the patch that failed
// (ChainFailureLine) when there are several (a ZIP patch's entries counted one
// by one under SetAllPatchEntries). `patches` must not be empty.
CommandResult RunPatchCommand(const std::string& target, const std::vector<std::string>& patches,
                              PatchOptions options, ProgressCallback callback, PatchCommandView& view,
                              CommandFiles& files);
CommandResult RunPatchCommand(const std::string& target, const std::vector<std::string>& patches,
                              PatchOptions options, ProgressCallback callback, PatchCommandView& view);
