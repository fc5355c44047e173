// The patch engine's one public header: the result codes with their messages, the
// options word, the progress events and the single entry point ApplyPatch.
// The engine knows nothing of windows; it never prints and never throws.
#pragma once

#include <cstdint>

namespace files {
struct HeldTarget;  // FileServices.h
}

// Outcome of a run. The numbers are part of the interface: the command-line
// companion uses them as exit codes.
enum PatchResult : int32_t {
  prOk = 0,
  prBadPatch = 1,
  prPatchOpenFailed = 2,
  prLogFailed = 3,
  prZipFailed = 4,
  prBadTarget = 5,
  prBackupFailed = 6,
  // BPS and UPS carry CRC32s of the file they are made for and of the file they
  // make. The target is neither: refused before anything changes. Also a PPF whose
  // block check (or PPF2's size) the target fails.
  prWrongBase = 7,
  // The target already is the file the patch makes: nothing is changed.
  prAlreadyPatched = 8,
  // The patched file's CRC32 is not the one the patch makes: the original is
  // restored.
  prResultMismatch = 9
};

enum ProgressEvent : int32_t {
  peBackup = 0,
  peRecord = 1,
  peOpening = 2,
  peClosing = 3,
  // A run of several patches (ApplyPatches) starts on its next one: offset is its
  // position from 1, size the number of patches. A run of one patch never sends
  // it, so receivers that know only the four kinds above see what they always saw.
  pePatch = 5
};

// Backup flag in the low byte, log flag in the high byte; each byte is tested for
// nonzero, never for the value 1.
using PatchOptions = uint16_t;

constexpr bool BackupRequested(PatchOptions options) { return (options & 0x00FF) != 0; }
constexpr bool LogRequested(PatchOptions options) { return (options & 0xFF00) != 0; }

// offset, size, record number, event kind.
using ProgressCallback = void (*)(int32_t offset, int32_t size, int32_t number, int32_t kind);

// Long steps that move a whole file, reported while they run through the step
// callback, beside the four events. The safety copy and the restore are the
// patch command's, around a run; the others happen inside ApplyPatch, the first
// three each after the event whose status text it continues (peBackup, peOpening,
// peClosing).
enum StepKind : int32_t {
  skSafetyCopy = 0,
  skBackup = 1,
  skExtract = 2,   // a ZIP target's entry inflated into its working file
  skCompress = 3,  // the working file compressed back into the archive
  skRestore = 4,
  skSave = 5,  // the command's: what it wrote synced to the disk; not measurable, reported as 0 of 0
  skChecksum = 6  // BPS and UPS: the CRC32 of the file read, before the records and after them
};

// step kind, bytes done so far, bytes of the whole step. Called many times a
// second during a long step; the receiver decides how often to show it.
using StepCallback = void (*)(int32_t step, int64_t done, int64_t total);

// The step callback of the following runs; null (the start value) for none.
void SetStepCallback(StepCallback callback);

// Applies the patch at patchPath to targetPath in place. Its format is told by its
// first bytes: IPS ("PATCH"), IPS32 ("IPS32"), BPS ("BPS1"), UPS ("UPS1"), PPF
// ("PPF10", "PPF20", "PPF30") or VCDIFF (D6 C3 C4 00, as xdelta writes it),
// whatever its name. Either path may name a ZIP archive (by its ".zip" ending in
// any letter case). Both buffers may be upper-cased in place; the files are opened
// under the paths as passed. The target path is looked up once, at the start, and
// held as the overload below takes it: its folder first, then the target (through
// its own folder, a final link followed once, a read-only target made writable
// through its handle); the run is then that overload's exactly.
// Returns prOk, prBadPatch, prPatchOpenFailed, prZipFailed, prBadTarget or
// prBackupFailed; for PPF also prWrongBase (before anything changes, no backup or
// log made); for BPS and UPS also prWrongBase, prAlreadyPatched (both before
// anything changes, no backup or log made) and prResultMismatch; for VCDIFF
// prWrongBase when the file is shorter than what the patch reads of it, and
// prResultMismatch when a window's Adler-32 does not match (the original is then
// restored by the caller); never prLogFailed.
PatchResult ApplyPatch(char* targetPath, char* patchPath, int32_t options, ProgressCallback callback);

// Applies `count` patches (count >= 1) to targetPath in the order given, in one
// run: the target is opened once (a ZIP target's entry extracted once and
// compressed once, after the last patch), the backup is of the file as it was
// before the first patch, and the log holds one section per patch, in turn. Each
// patch may be of another format. A BPS or UPS patch after the first is checked
// against, and copies from, the target as the patches before it left it. Any
// failure ends the run with that patch's code (PatchFailedAt says which patch);
// the target is then partly patched and the caller puts its safety copy back.
// With one patch it is ApplyPatch exactly.
PatchResult ApplyPatches(char* targetPath, char* const* patchPaths, int32_t count, int32_t options,
                         ProgressCallback callback);

// The same run on a target the caller already holds (files::HeldTarget, whose
// handles stay the caller's: the run takes duplicates of its own). The run never
// looks `targetPath` up: it works only through the held handles and calls relative
// to them (names opened, created and renamed in a held folder, never following a
// link at the name; the file's mode and group read and set through its handle).
// The backup and the log are made in the held folder of the path, a ZIP target's
// work folder in the held folder of the file, and a ZIP target's new archive
// renamed over the held name there once it is found to still be the held file.
// So a component of the path swapped for a link, or a folder renamed and
// replaced, once the caller holds the target, leads nothing of the run elsewhere:
// the run goes on with the file held. `targetPath` still names what the run makes
// (its name + ".BAK" and + ".LOG.TXT" in the held folder of the path), tells a ZIP
// target by its ending and a copier's header by its extension. A target held
// with a problem fails with prBadTarget, the problem as its cause. The same
// results as the path's overload.
PatchResult ApplyPatches(const files::HeldTarget& target, char* targetPath, char* const* patchPaths, int32_t count,
                         int32_t options, ProgressCallback callback);

// The position (from 1) of the patch the last run failed on, or 0: the run
// succeeded, or failed outside any one patch (opening the target, compressing a
// ZIP target, closing). Valid until the next run starts.
int32_t PatchFailedAt();

// With true, for every run until changed, a ZIP patch stands for every entry in
// it whose name ends in .ips, .bps or .ups (any letter case), in the order of the
// archive's directory, each applied as a patch of its own in the chain (its own
// position, checks and log section). An archive without such an entry is one
// patch, chosen as always. False (the start value): a ZIP patch is its first such
// entry, else its last entry.
void SetAllPatchEntries(bool all);

// The last run's number of patches, a ZIP patch's entries counted one by one
// under SetAllPatchEntries; and the one it failed on (PatchFailedAt) as a user
// knows it: its path as passed, with a ZIP patch entry's name after it in
// parentheses ("hacks.zip (fix.bps)"). Empty when PatchFailedAt is 0. Valid
// until the next run starts.
int32_t PatchRunLength();
const char* PatchFailedName();

// True for the codes that mean the run failed or changed nothing (1..9); anything
// else is shown, and treated, as success.
constexpr bool IsFailureCode(int32_t code) { return code >= prBadPatch && code <= prResultMismatch; }

// The message a user is shown for a result code. Codes outside 0..9 get the
// success text, as the result box treats them.
const char* PatchResultMessage(int32_t code);

// Why the last run failed, where there is more to tell than its code: a system
// cause ("No space left on device") or a property of the input ("entry 'data.bin'
// uses LZMA compression"). Empty after a run that succeeded or had nothing to add.
// Valid until the next run starts.
const char* PatchFailureCause();

// Why the log the last run was asked for was not written ("File name too long"),
// or not written in full ("Disk quota exceeded"), or empty. The run goes on
// without a log all the same.
const char* PatchLogProblem();
// True when the last run's log was created but a write or its close failed: the
// log is cut short, and PatchLogProblem says why.
bool PatchLogCutShort();

// Called by a run just before it renames a new file over the target (a ZIP
// target's new archive, complete and synced), with the system handle of that file
// (a descriptor on POSIX), which stays the run's. The caller takes a handle of its
// own on it: after the rename that file is the target, and what a failure restores
// into, never a file reopened by its name. The rename happens only when the
// callback returns true. Null (the start value) for none: the rename just happens.
using ReplaceCallback = bool (*)(intptr_t newTarget);
void SetReplaceCallback(ReplaceCallback callback);

// Names the safety copy the caller holds of the next run's target, by its open
// handle (a descriptor; a HANDLE on Windows), which stays the caller's: BPS and UPS
// read the original's bytes from it while the target is changed in place. Without
// one (or for a ZIP target) the run makes a temporary copy itself. Holds for one run.
void UseSafetyCopy(intptr_t handle);

// With true, a BPS or UPS patch is applied to a file other than the one it was
// made for, and the result is not checked against the patch's CRC32 (the patch's
// own CRC32 still is); a PPF is applied whatever its block check and size say. For every run until changed; false at program start.
void SetChecksumsIgnored(bool ignored);

// After a run that checked its result: "The result was verified: CRC32 0A1B2C3D."
// (the CRC32 of what the patch makes). A run that patched a console image after
// a copier's header and kept the header says so first, on a line of its own:
// "The 512-byte copier header was kept." Empty otherwise. Valid until the next
// run starts.
const char* PatchVerifiedNote();

// What a patch says of itself, and how a given file stands to it.
enum PatchVerdict : int32_t {
  pvNone = 0,            // no file given, or a format without checksums
  pvRightBase = 1,       // the file the patch was made for
  pvAlreadyPatched = 2,  // the file the patch makes
  pvWrongBase = 3        // neither
};

struct PatchDescription {
  char format[8];  // "IPS", "IPS32", "BPS", "UPS", "PPF1", "PPF2", "PPF3" or "VCDIFF"
  bool checked;    // the format carries sizes and CRC32s (BPS, UPS); the rest is set only then
  uint64_t sourceSize;
  uint32_t sourceCrc;
  uint64_t targetSize;
  uint32_t targetCrc;
  PatchVerdict verdict;
  uint64_t fileSize;  // the given file's, with a verdict
  uint32_t fileCrc;
  bool copierHeader;  // the verdict is of the console image after the file's 512-byte copier header
  // What else a format says of itself, on one line (PPF: its version, description,
  // image type, block check and undo data), or empty. A PPF's verdict, given a
  // file, is pvRightBase or pvWrongBase by its block check, pvNone without one.
  char details[160];
  // VCDIFF: no whole-file checksums, each window checked by its Adler-32 as it is
  // written; sourceSize is what the patch reads of the file, targetSize what it
  // makes (the CRC32s and the verdict stay unset).
  bool windowChecked;
};

// Describes the patch at patchPath (a ZIP archive by its ".zip" ending, as for
// ApplyPatch; the buffer may be upper-cased) and, with targetPath not null, how the
// plain file there stands to it. Reads both, changes nothing, and is no run: it
// must not be called while one is under way. Returns prOk, prBadPatch,
// prPatchOpenFailed or prBadTarget (the file cannot be read); PatchFailureCause
// says why.
PatchResult DescribePatch(char* patchPath, const char* targetPath, PatchDescription& description);

// Asks a run under way (or the next one) to stop at its next safe point: between
// records and between steps; it then fails as any failed run does. Safe to call
// from a signal handler. Stays asked for until the program ends.
void RequestPatchStop();
bool PatchStopRequested();
