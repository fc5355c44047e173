// The target's original content, which BPS and UPS read their source bytes from
// while the target is changed in place: the caller's safety copy of it, or a
// temporary copy the run makes itself (a ZIP target's working file, a caller
// that named no copy, or a patch after the first of a chain, whose original is
// the target as the patches before it left it). Its length and CRC-32 are taken
// as it is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "PatchEngine.h"

namespace engine {

// The size of a copier's header.
constexpr int64_t kCopierHeader = 512;

// Whether a file of this name and length may hold a copier's header before a
// console image: a .smc, .sfc, .fig or .swc (any letter case) of 512 bytes more
// than a whole number of 32 KiB.
bool CopierHeaderCandidate(const std::string& path, int64_t length);

// The length and CRC-32 of `stream` from its start; with `tailCrc`, also the
// CRC-32 of what follows its first kCopierHeader bytes. Returns prOk or prBadTarget.
PatchResult FileCrc(FILE* stream, int64_t& size, uint32_t& crc, uint32_t* tailCrc = nullptr);

// Opens the original as OriginalStream and sets OriginalSize and OriginalCrc (in
// the same pass that makes a copy, where the run makes one), and HeaderCandidate
// with, for such a file, OriginalTailCrc. Returns prOk or
// prBadTarget (a read or the copy failed; the cause is recorded).
PatchResult OpenOriginal();

// Reads `size` bytes of the original at `offset` (after a kept header); zeros past
// its end. Returns prOk
// or prBadTarget.
PatchResult ReadOriginal(uint64_t offset, unsigned char* data, size_t size);

// Closes OriginalStream (a temporary copy goes with it). Harmless when none.
void CloseOriginal();

// The CRC-32 of the target as the run left it (after a kept header), read back
// from the file. Returns
// prOk or prBadTarget.
PatchResult TargetCrc(uint32_t& crc);

// The same CRC-32, summed from the original's block sums where the run wrote
// nothing and read back from the file where it did (BlockSums.h); the whole file is
// read where there are no sums (a kept copier's header). Returns prOk or
// prBadTarget.
PatchResult ResultCrc(uint32_t& crc);

}  // namespace engine
