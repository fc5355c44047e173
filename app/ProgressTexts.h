// What the progress display shows for each progress event: a status line and, for a
// record, its number, size and offset in decimal and hexadecimal; during a long
// step, the step's text and how far it is. Plain code shared by the progress
// window and the terminal's status line.
#pragma once

#include <cstdint>
#include <string>

struct ProgressTexts {
  std::string Msg;      // status text of the last event
  std::string PNum;     // record number, signed decimal
  std::string Size;     // record size, signed decimal
  std::string OffsDec;  // offset, signed decimal
  std::string OffsHex;  // "0x" + eight upper-case hex digits of the offset read as unsigned
  // A run of several patches: which one is under way (PatchOfText), shown after
  // every status text from its announcement (pePatch) on; empty for one patch.
  std::string Chain;
};

// " (patch 2/3)": what follows the status text while the second of three patches
// is applied. Short, so that the longest status still fits the progress window.
std::string PatchOfText(int32_t position, int32_t count);

// The status text of an event kind; null for a kind outside 0..3 and pePatch (a
// new patch is opened: the text of peOpening).
const char* StatusText(int32_t kind);

// "0x" followed by exactly eight upper-case hexadecimal digits.
std::string HexOffset(int32_t offset);

// Applies one event: the status text for every known kind, and the four number
// fields for a record; pePatch sets Chain. Returns false, changing nothing, for an
// unknown kind.
bool ApplyProgressEvent(ProgressTexts& texts, int32_t offset, int32_t size, int32_t number, int32_t kind);

// The status text of a long step (a StepKind); null for an unknown step. The
// steps inside a run continue the text of the event before them.
const char* StepText(int32_t step);

// "Making backup of the file... 45 %": the step's text and the whole percent
// done (100 % for a step with nothing to move); the text alone for skSave;
// empty for an unknown step.
std::string StepStatus(int32_t step, int64_t done, int64_t total);

// Shows a long step in the status line, leaving the record fields as they are.
// Returns false, changing nothing, for an unknown step.
bool ApplyStepProgress(ProgressTexts& texts, int32_t step, int64_t done, int64_t total);

// Paces the repaints of a long step: the first report of a step and its last
// one (the whole done, which may be followed by a long sync) are shown at once,
// the others once kStepRepaintMs have passed since the last one shown. Time is
// passed in, in milliseconds of a steady clock.
constexpr int64_t kStepRepaintMs = 100;
class StepPacer {
 public:
  bool Due(int32_t step, int64_t nowMs, bool last = false);
  // A new run: its first report is shown at once, whatever step it is.
  void Reset() { shownStep_ = -1; }

 private:
  int32_t shownStep_ = -1;
  int64_t shownAtMs_ = 0;
};
