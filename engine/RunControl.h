// What the caller of a run controls from outside: the file the target must be
// (ExpectTarget), and a request to stop (RequestPatchStop). Internal to the engine.
#pragma once

#include <cstdio>

#include "FileServices.h"

namespace engine {

// True when the caller named no target for this run, or `file` is that target.
bool IsExpectedTarget(const files::HeldHandle& file);
bool IsExpectedTarget(const files::FileIdentity& identity);

// Hands the new file about to be renamed over the target to the caller
// (SetReplaceCallback); false when the caller refuses the rename.
bool AnnounceReplacement(FILE* newTarget);

// True once RequestPatchStop was called. The run checks it between records and
// steps and then fails; its cause says it was stopped.
bool StopRequested();

}  // namespace engine
