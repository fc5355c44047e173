// A target inside a ZIP archive: its first entry is extracted to a working file in a
// private folder beside the archive, patched there, and written with the archive's
// other entries into a new archive that replaces the old one only once complete.
#pragma once

#include "PatchEngine.h"

namespace engine {

// Extracts the first entry of State.TargetPath and opens the working file as
// TargetStream ("rb+", offset 0). TargetEntryName receives the entry's name.
// Returns prOk or prBadTarget (not an archive, no entries, a name that is empty,
// too long, absolute, a drive, has ".." or names a folder, another method or
// encryption, damaged data or a CRC or size mismatch, a working file that cannot be
// written). The archive itself is never changed here.
PatchResult OpenZipTarget();

// Writes the new archive in the private folder: the working file's content as the
// first entry (deflate, level 9), then the old archive's other entries copied raw.
// OutputArchive stays open for FinishZipTarget. Returns prOk or prZipFailed.
PatchResult EncodeTarget();

// Closes OutputArchive with an empty comment, syncs it, gives it the target's
// permissions and renames it over the target; removes the private folder.
// Returns prOk or prZipFailed (the target archive is then exactly as it was).
PatchResult FinishZipTarget();

// Gives up an unfinished OutputArchive and removes the private folder with
// everything in it. Safe to call when there is nothing to release.
void AbandonZipTarget();

}  // namespace engine
