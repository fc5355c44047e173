// Reports of the engine's long steps to the step callback set by SetStepCallback.
#pragma once

#include <cstdint>

#include "FileServices.h"
#include "PatchEngine.h"

// Passes `done` out of `total` bytes of `step` on to the step callback, if any.
void ReportStep(StepKind step, uint64_t done, uint64_t total);

// A copy hook that reports its copy as `step`; empty while no callback is set,
// so a copy then costs nothing extra.
files::CopyProgress StepCopyProgress(StepKind step);
