/*
 * Turns progress events and long-step reports into the texts held in ProgressTexts.
 * ApplyProgressEvent chooses the status through StatusText and appends Chain, which a pePatch
 * event sets; nothing here clears it, so later texts keep showing the patch position.
 * ApplyStepProgress rewrites only Msg through StepStatus. StepPacer decides when a step report is
 * worth a repaint.
 */
#include "ProgressTexts.h"

#include <algorithm>
#include <cstdio>

#include "PatchEngine.h"

const char* StatusText(int32_t kind) {
  switch (kind) {
    case peBackup: return "Making backup of the file...";
    case peRecord: return "Patching in progress...";
    case peOpening: return "Opening files...";
    case peClosing: return "Closing files...";
    case pePatch: return "Opening files...";
    default: return nullptr;
  }
}

std::string HexOffset(int32_t offset) {
  char text[16];
  // The cast to unsigned makes -1 print as 0xFFFFFFFF rather than with a sign.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(offset));
  return text;
}

std::string PatchOfText(int32_t position, int32_t count) {
  return " (patch " + std::to_string(position) + "/" + std::to_string(count) + ")";
}

bool ApplyProgressEvent(ProgressTexts& texts, int32_t offset, int32_t size, int32_t number, int32_t kind) {
  const char* status = StatusText(kind);
  if (!status) return false;
  // Here offset and size carry the position and the count: 2 and 3 give " (patch 2/3)", so Msg
  // becomes "Opening files... (patch 2/3)".
  if (kind == pePatch) texts.Chain = PatchOfText(offset, size);
  texts.Msg = status + texts.Chain;
  // Other kinds leave the last record's numbers on display.
  if (kind == peRecord) {
    texts.PNum = std::to_string(number);
    texts.Size = std::to_string(size);
    texts.OffsDec = std::to_string(offset);
    texts.OffsHex = HexOffset(offset);
  }
  return true;
}

const char* StepText(int32_t step) {
  switch (step) {
    case skSafetyCopy: return "Making safety copy of the file...";
    case skBackup: return StatusText(peBackup);
    case skExtract: return StatusText(peOpening);
    case skCompress: return StatusText(peClosing);
    case skRestore: return "Restoring the original file...";
    case skSave: return StatusText(peClosing);
    case skChecksum: return "Checking the file...";
    default: return nullptr;
  }
}

std::string StepStatus(int32_t step, int64_t done, int64_t total) {
  const char* text = StepText(step);
  if (!text) return {};
  // A sync tells nothing of how far it has come.
  if (step == skSave) return text;
  // Rounded down, so 100 % means the step is really done.
  const int64_t percent = total > 0 ? std::clamp<int64_t>(done, 0, total) * 100 / total : 100;
  return std::string(text) + " " + std::to_string(percent) + " %";
}

bool ApplyStepProgress(ProgressTexts& texts, int32_t step, int64_t done, int64_t total) {
  if (!StepText(step)) return false;
  texts.Msg = StepStatus(step, done, total) + texts.Chain;
  return true;
}

bool StepPacer::Due(int32_t step, int64_t nowMs, bool last) {
  // Only a repeat of the step shown last is held back. If it was shown at 1000, a report at 1050
  // is skipped and one at 1100 is shown. A new step or a last report is shown at once and restarts
  // the timer.
  if (step == shownStep_ && !last && nowMs - shownAtMs_ < kStepRepaintMs) return false;
  shownStep_ = step;
  shownAtMs_ = nowMs;
  return true;
}
