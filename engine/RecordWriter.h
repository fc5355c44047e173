// WriteRecord: applies one IPS record to the working stream.
#pragma once

#include <cstdint>

#include "PatchEngine.h"

namespace engine {

// Reads the record's data (or a run record's value byte) from the patch source and
// writes it at `offset` of TargetStream; counts the record and, with the log flag
// of `options` set, adds its log line. `count` is the size of a plain record or the
// length of a run record (runFlag 1).
// Returns prOk, prBadPatch (the patch ended inside the record) or prBadTarget (the
// write failed: a full disk, say). Nothing of the record is written on prBadPatch.
PatchResult WriteRecord(int32_t offset, int32_t count, uint8_t runFlag, PatchOptions options);

}  // namespace engine
