// What the caller of a run controls from outside: the new file about to take the
// target's place (SetReplaceCallback), and a request to stop (RequestPatchStop).
// Internal to the engine.
#pragma once

#include <cstdio>

#include "FileServices.h"

namespace engine {

// Hands the new file about to be renamed over the target to the caller
// (SetReplaceCallback); false when the caller refuses the rename.
bool AnnounceReplacement(FILE* newTarget);

// True once RequestPatchStop was called. The run checks it between records and
// steps and then fails; its cause says it was stopped.
bool StopRequested();

}  // namespace engine
