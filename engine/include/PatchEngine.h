// The patch engine's one public header: the result codes with their messages, the
// options word, the progress events and the single entry point ApplyPatch.
// The engine knows nothing of windows; it never prints and never throws.
#pragma once

#include <cstdint>

// Outcome of a run. The numbers are part of the interface: the command-line
// companion uses them as exit codes.
enum PatchResult : int32_t {
  prOk = 0,
  prBadPatch = 1,
  prPatchOpenFailed = 2,
  prLogFailed = 3,
  prZipFailed = 4,
  prBadTarget = 5,
  prBackupFailed = 6
};

enum ProgressEvent : int32_t { peBackup = 0, peRecord = 1, peOpening = 2, peClosing = 3 };

// Backup flag in the low byte, log flag in the high byte; each byte is tested for
// nonzero, never for the value 1.
using PatchOptions = uint16_t;

constexpr bool BackupRequested(PatchOptions options) { return (options & 0x00FF) != 0; }
constexpr bool LogRequested(PatchOptions options) { return (options & 0xFF00) != 0; }

// offset, size, record number, event kind.
using ProgressCallback = void (*)(int32_t offset, int32_t size, int32_t number, int32_t kind);

// Long steps that move a whole file, reported while they run through the step
// callback, beside the four events. The safety copy and the restore are the
// patch command's, around a run; the other three happen inside ApplyPatch, each
// after the event whose status text it continues (peBackup, peOpening, peClosing).
enum StepKind : int32_t {
  skSafetyCopy = 0,
  skBackup = 1,
  skExtract = 2,   // a ZIP target's entry inflated into its working file
  skCompress = 3,  // the working file compressed back into the archive
  skRestore = 4,
  skSave = 5  // the command's: what it wrote synced to the disk; not measurable, reported as 0 of 0
};

// step kind, bytes done so far, bytes of the whole step. Called many times a
// second during a long step; the receiver decides how often to show it.
using StepCallback = void (*)(int32_t step, int64_t done, int64_t total);

// The step callback of the following runs; null (the start value) for none.
void SetStepCallback(StepCallback callback);

// Applies the IPS patch at patchPath to targetPath in place. Either path may name a
// ZIP archive (by its ".zip" ending in any letter case). Both buffers may be
// upper-cased in place; the files are opened under the paths as passed.
// Returns prOk, prBadPatch, prPatchOpenFailed, prZipFailed, prBadTarget or
// prBackupFailed; never prLogFailed.
PatchResult ApplyPatch(char* targetPath, char* patchPath, int32_t options, ProgressCallback callback);

// True for the codes that mean the run failed (1..6); anything else is shown,
// and treated, as success.
constexpr bool IsFailureCode(int32_t code) { return code >= prBadPatch && code <= prBackupFailed; }

// The message a user is shown for a result code. Codes outside 0..6 get the
// success text, as the result box treats them.
const char* PatchResultMessage(int32_t code);

// Why the last run failed, where there is more to tell than its code: a system
// cause ("No space left on device") or a property of the input ("entry 'data.bin'
// uses LZMA compression"). Empty after a run that succeeded or had nothing to add.
// Valid until the next run starts.
const char* PatchFailureCause();

// Why the log the last run was asked for was not written ("File name too long"),
// or empty. The run goes on without a log all the same.
const char* PatchLogProblem();

// Names the file the caller has opened, checked and locked as the target of the
// next run, by its identity (files::FileIdentity). That run opens the target path
// itself and fails with prBadTarget when the path no longer leads to this file (a
// name swapped for another file, or a link, meanwhile). Holds for one run.
void ExpectTarget(uint64_t device, uint64_t file);

// Asks a run under way (or the next one) to stop at its next safe point: between
// records and between steps; it then fails as any failed run does. Safe to call
// from a signal handler. Stays asked for until the program ends.
void RequestPatchStop();
bool PatchStopRequested();
