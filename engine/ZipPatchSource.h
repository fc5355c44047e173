// The patch read from an entry of a ZIP archive, decompressed on the fly.
#pragma once

#include <cstdint>

#include "PatchEngine.h"

namespace engine {

// The most an IPS patch entry may inflate to. An IPS patch writes at most 16 MiB +
// 64 KiB of target, and even a patch that writes every byte several times over
// stays far below this; such an entry that claims more is refused before its
// records are read. The other formats may be as large as the files they make, so
// their entries are not bounded here; for every format the reader never delivers
// more than the entry claims.
constexpr uint64_t kMaxPatchEntrySize = uint64_t{64} << 20;  // 64 MiB

// Opens State.PatchPath as PatchArchive and opens the patch entry: the first entry,
// in central-directory order, whose name ends in ".IPS", ".BPS", ".UPS", ".XDELTA" or ".VCDIFF" in any
// letter case, else the last entry. Only stored and deflated, unencrypted entries
// are read; a refusal records its cause.
// Returns prOk or prBadPatch (not an archive, a damaged directory, no entries, an
// entry that cannot be opened or is of another method).
// With State.PatchEntryNumber n > 0, the entry opened is instead the nth whose
// name so ends (SetAllPatchEntries).
PatchResult OpenZipPatch();

// The number of entries of the ZIP patch at State.PatchPath whose names end in
// ".IPS", ".BPS" or ".UPS" (any letter case), in the archive's directory; 0 when
// there is none or the archive cannot be read (its one patch is then chosen, or
// refused, as OpenZipPatch does).
int32_t CountZipPatchEntries();

// Refuses (prBadPatch, with its cause) an entry of a format other than BPS, UPS
// and IPS32 that claims more than kMaxPatchEntrySize; else prOk.
PatchResult CheckZipPatchSize(bool largeFormat);

// The size the open entry claims.
uint64_t ZipPatchClaimedSize();

// Closes the entry and opens it again at its first byte. Returns prOk or prBadPatch.
PatchResult RestartZipPatch();

// Reads exactly `count` bytes of the open entry. False when the entry ends first or
// its compressed data is damaged.
bool ReadZipPatch(void* buffer, int32_t count);

// Reads the rest of the entry and closes it, so that its size and CRC-32 are
// checked. Returns prOk or prBadPatch.
PatchResult FinishZipPatch();

}  // namespace engine
