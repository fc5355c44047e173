#include "StepProgress.h"

namespace {

// Set between runs, never during one; runs do not overlap.
StepCallback Callback = nullptr;

}  // namespace

void SetStepCallback(StepCallback callback) { Callback = callback; }

void ReportStep(StepKind step, uint64_t done, uint64_t total) {
  if (Callback) Callback(step, static_cast<int64_t>(done), static_cast<int64_t>(total));
}

files::CopyProgress StepCopyProgress(StepKind step) {
  if (!Callback) return {};
  return [step](uint64_t done, uint64_t total) { ReportStep(step, done, total); };
}
