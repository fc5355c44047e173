// The patch read from an entry of a ZIP archive, decompressed on the fly.
#pragma once

#include <cstdint>

#include "PatchEngine.h"

namespace engine {

// The most a patch entry may inflate to. An IPS patch writes at most 16 MiB +
// 64 KiB of target, and even a patch that writes every byte several times over
// stays far below this; an entry that claims more is refused before it is read,
// and the reader never delivers more than the entry claims.
constexpr uint64_t kMaxPatchEntrySize = uint64_t{64} << 20;  // 64 MiB

// Opens State.PatchPath as PatchArchive and opens the patch entry: the first entry,
// in central-directory order, whose name ends in ".IPS" in any letter case, else the
// last entry. Only stored and deflated, unencrypted entries of at most
// kMaxPatchEntrySize are read; a refusal records its cause.
// Returns prOk or prBadPatch (not an archive, a damaged directory, no entries, an
// entry that cannot be opened or is of another method).
PatchResult OpenZipPatch();

// Reads exactly `count` bytes of the open entry. False when the entry ends first or
// its compressed data is damaged.
bool ReadZipPatch(void* buffer, int32_t count);

// Reads the rest of the entry and closes it, so that its size and CRC-32 are
// checked. Returns prOk or prBadPatch.
PatchResult FinishZipPatch();

}  // namespace engine
