// ReadPatch: the run's reads from the patch, whichever source holds it.
#pragma once

#include <cstdint>

#include "PatchEngine.h"

namespace engine {

// Opens the patch at State.PatchPath (`patchPath` is upper-cased by the ZIP
// test), tells its format into State.Format and leaves the source just after its
// first bytes. Returns prOk, prBadPatch or prPatchOpenFailed.
PatchResult OpenPatch(char* patchPath);

// Reads exactly `count` bytes from the patch source (the plain stream, or the open
// entry of the patch archive). False when fewer arrived: the patch ended early, a
// read failed, or the archive entry's data is damaged.
// PatchOffset counts the bytes read.
bool ReadPatch(void* buffer, int32_t count);

// Starts reading the patch again from its first byte (a ZIP entry is opened
// again and inflated anew: it is never held whole). Returns prOk or prBadPatch.
PatchResult RewindPatch();

}  // namespace engine
