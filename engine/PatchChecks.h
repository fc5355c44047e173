// The checks of the formats that carry CRC32s (BPS, UPS): the patch's own checksum
// and facts before anything changes, the target against the file the patch was
// made for, and the result against the file it makes.
#pragma once

#include <string>

#include "PatchEngine.h"

namespace engine {

// Reads the whole patch once: its length, its CRC32 against the one it ends with,
// and its footer into State.Facts; then reads it again from the start up to its
// first record (the magic, then the format's header). Returns prOk or prBadPatch
// (with a cause: damaged, shorter than its footer, a header that cannot be read).
PatchResult SurveyPatch();

// The original (OriginalFile.h) against State.Facts: prOk when it is the file the
// patch was made for; prAlreadyPatched when it is the file the patch makes (for a
// patch that changes something); else prWrongBase, with a cause giving both
// sizes and CRC32s, or prOk all the same when checksums are ignored.
PatchResult CheckBase();

// The original against a surveyed format without checksums (VCDIFF): prOk when
// it holds every byte the patch reads of it; else prWrongBase with a cause
// giving both sizes, or prOk all the same when checksums are ignored.
PatchResult CheckReach();

// The target as the run left it against the patch's result. Returns prOk (and
// notes the verified CRC32) or prResultMismatch with a cause. Checks nothing
// (prOk) when checksums are ignored.
PatchResult CheckResult();

// "1024 bytes, CRC32 0A1B2C3D"
std::string SizeAndCrc(uint64_t size, uint32_t crc);

// Whether checksums are ignored (SetChecksumsIgnored).
bool ChecksumsIgnored();

}  // namespace engine
