#include "PatchChecks.h"

#include <cstdio>

#include <zlib.h>

#include "FailureCause.h"
#include "FileServices.h"
#include "OriginalFile.h"
#include "PatchReaders.h"
#include "PatchSource.h"
#include "PatchState.h"
#include "ZipPatchSource.h"

namespace engine {

namespace {

unsigned char SurveyBytes[1 << 16];

bool Ignored = false;

PatchResult Bad(const std::string& cause) {
  SetFailureCause(cause);
  return prBadPatch;
}

uint32_t LittleEndian(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The patch's length: the plain file's, or what its ZIP entry claims (the entry's
// reader delivers exactly that or fails).
int64_t PatchLength() {
  if (State.PatchIsZip) return static_cast<int64_t>(ZipPatchClaimedSize());
  return files::FileLength(State.PatchStream);
}

}  // namespace

std::string SizeAndCrc(uint64_t size, uint32_t crc) {
  char text[64];
  std::snprintf(text, sizeof text, "%llu bytes, CRC32 %08X", static_cast<unsigned long long>(size),
                static_cast<unsigned>(crc));
  return text;
}

bool ChecksumsIgnored() { return Ignored; }

PatchResult SurveyPatch() {
  const int64_t length = PatchLength();
  if (length < 0) return Bad("the patch's length cannot be told");
  // The magic (already read), at least the header's numbers, and the footer.
  if (length < static_cast<int64_t>(std::char_traits<char>::length(ReaderOf(State.Format).magic)) + 12) {
    return Bad("the patch is shorter than its checksums");
  }
  if (RewindPatch() != prOk) return prBadPatch;
  // Everything but the last four bytes is under the patch's own CRC32; the last
  // twelve are the footer.
  uLong crc = crc32(0, nullptr, 0);
  unsigned char footer[12];
  for (int64_t done = 0; done < length;) {
    const auto part = static_cast<int32_t>(std::min<int64_t>(length - done, sizeof SurveyBytes));
    if (!ReadPatch(SurveyBytes, part)) return Bad("the patch ends before its stated length");
    for (int32_t i = 0; i < part; ++i) {
      const int64_t at = done + i;
      if (at >= length - 12) footer[at - (length - 12)] = SurveyBytes[i];
    }
    const int64_t summed = std::min<int64_t>(part, std::max<int64_t>(length - 4 - done, 0));
    crc = crc32(crc, SurveyBytes, static_cast<uInt>(summed));
    done += part;
  }
  if (State.PatchIsZip && FinishZipPatch() != prOk) return prBadPatch;
  State.Facts.PatchSize = length;
  State.Facts.SourceCrc = LittleEndian(footer);
  State.Facts.TargetCrc = LittleEndian(footer + 4);
  State.Facts.PatchCrc = LittleEndian(footer + 8);
  if (static_cast<uint32_t>(crc) != State.Facts.PatchCrc) {
    char text[96];
    std::snprintf(text, sizeof text, "the patch is damaged: its CRC32 is %08X, it should be %08X",
                  static_cast<unsigned>(crc), static_cast<unsigned>(State.Facts.PatchCrc));
    return Bad(text);
  }
  if (RewindPatch() != prOk) return prBadPatch;
  PatchFormat again;
  if (ReadMagic(again) != prOk || again != State.Format) return Bad("the patch changed while it was read");
  return ReaderOf(State.Format).ReadHeader();
}

PatchResult CheckBase() {
  const PatchFacts& facts = State.Facts;
  // After the first patch of a chain, what is checked is what the patches before
  // this one made.
  const std::string file = State.PatchesDone > 0 ? "the patches before it make " : "the file is ";
  const auto size = static_cast<uint64_t>(State.OriginalSize);
  if (size == facts.SourceSize && State.OriginalCrc == facts.SourceCrc) return prOk;
  // A copier's header before the console image the patch was made for: the image
  // after it is patched and the header kept (in the same way a result with its
  // header counts as already patched).
  const uint64_t image = size - static_cast<uint64_t>(kCopierHeader);
  if (State.HeaderCandidate && image == facts.SourceSize && State.OriginalTailCrc == facts.SourceCrc) {
    State.HeaderKept = kCopierHeader;
    return prOk;
  }
  // A patch that makes the file it was made for changes nothing either way.
  if (size == facts.TargetSize && State.OriginalCrc == facts.TargetCrc) {
    SetFailureCause(file + SizeAndCrc(size, State.OriginalCrc) + ", the result the patch makes");
    return prAlreadyPatched;
  }
  if (State.HeaderCandidate && image == facts.TargetSize && State.OriginalTailCrc == facts.TargetCrc) {
    SetFailureCause(file + SizeAndCrc(size, State.OriginalCrc) +
                    ", a copier's header of 512 bytes and the result the patch makes");
    return prAlreadyPatched;
  }
  if (Ignored) return prOk;
  SetFailureCause(file + SizeAndCrc(size, State.OriginalCrc) + "; the patch was made for " +
                  SizeAndCrc(facts.SourceSize, facts.SourceCrc));
  return prWrongBase;
}

PatchResult CheckReach() {
  const auto size = static_cast<uint64_t>(State.OriginalSize);
  if (size >= State.Facts.SourceSize || Ignored) return prOk;
  SetFailureCause("the file is " + std::to_string(size) + " bytes; the patch reads " +
                  std::to_string(State.Facts.SourceSize) + " bytes of the file it was made for");
  return prWrongBase;
}

PatchResult CheckResult() {
  if (Ignored) return prOk;
  uint32_t crc = 0;
  if (ResultCrc(crc) != prOk) return prBadTarget;
  if (crc != State.Facts.TargetCrc) {
    char text[96];
    std::snprintf(text, sizeof text, "the result's CRC32 is %08X, the patch makes %08X", static_cast<unsigned>(crc),
                  static_cast<unsigned>(State.Facts.TargetCrc));
    SetFailureCause(text);
    return prResultMismatch;
  }
  State.Verified = true;
  State.ResultCrc = crc;
  return prOk;
}

}  // namespace engine

void SetChecksumsIgnored(bool ignored) { engine::Ignored = ignored; }
