// A target inside a ZIP archive: its first entry that is neither a folder nor a
// symbolic link is extracted to a working file in a private folder beside the
// archive, patched there, and written first, with the archive's other entries after
// it in their order, into a new archive that replaces the old one only once complete.
//   The archive is opened once, by the run, and used only through that handle and
// the handle of its folder; the private folder is made in that held folder, held
// open and marked as a living run's, everything in it created exclusively, and the
// new archive moved over the old one only while the old one's name still refers to
// the file that was read. An archive with several names (hard links), or whose owner
// this process cannot give a new file, is written back in place instead.
//   Hostile archives are bounded: entries whose data overlap are refused, the entry
// to patch may inflate to at most kMaxTargetEntrySize and to what the disk holds,
// and nothing is copied that the archive does not hold itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "FileServices.h"
#include "PatchEngine.h"

namespace engine {

// The largest entry a ZIP target may inflate to. An IPS patch reaches no further
// than 16 MiB + 64 KiB, but the file it patches may be a disc image of any size
// with its header patched: the bound is generous, far above any disc image, and
// still stops an archive that claims an absurd size before a byte is written.
constexpr uint64_t kMaxTargetEntrySize = uint64_t{64} << 30;  // 64 GiB

// Takes the archive the run opened for reading and writing (`archive`, named
// `name` in the held `folder`: nothing here looks the path up again), checks
// every entry (whether it can be read or carried
// over, whether the data of two entries overlap), extracts the entry to patch and
// opens the working file as TargetStream ("rb+", offset 0). TargetEntryName
// receives the entry's name. Returns prOk; prBadTarget (not an archive or one part
// of a split one, no file entry, entries overlapping, bytes in front of the first
// entry, the entry to patch of another method or encrypted, unsafe, damaged (its
// ZIP64 field included), too large, no room, no right to write the archive); or
// prZipFailed, as the re-encoding always failed for it, when another entry cannot
// be carried over (its method, a damaged header or ZIP64 field). The cause is recorded. The
// archive itself is never changed here.
PatchResult OpenZipTarget(files::HeldFolder folder, const std::string& name, files::HeldFile archive);

// The target archive as opened, for the backup to copy: positioned at its start,
// owned by the run. Null when no ZIP target is open.
FILE* ZipTargetArchive();

// Writes the new archive in the private folder: the working file's content as the
// first entry (deflate, level 9, keeping the old entry's date, attributes, name
// flag, extra fields in both headers and comment), then the old archive's other
// entries copied raw.
// OutputArchive stays open for FinishZipTarget. Returns prOk or prZipFailed.
PatchResult EncodeTarget();

// Closes OutputArchive with the old archive's comment, syncs it, and puts it in the
// target's place (renamed over it with its owner and permissions, or written back
// in place); removes the private folder. Returns prOk or prZipFailed (the target
// archive is then exactly as it was, or, written in place, left to the safety copy).
PatchResult FinishZipTarget();

// Gives up an unfinished OutputArchive, closes the archive and removes the private
// folder with everything in it. Safe to call when there is nothing to release.
void AbandonZipTarget();

}  // namespace engine
