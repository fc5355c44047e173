// Patches of the other formats for the benchmarks, built from a list of changes to
// a file on disk: BPS (SourceRead and TargetRead), UPS (XOR hunks), IPS32 and PPF3
// (with its block check, undo data and a file_id.diz). Each is written as the
// format's notes give it; the CRC32s are of the file read from disk with the
// changes laid over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BenchInputs.h"

namespace bench {

// New bytes at an offset; a list is sorted and its changes do not touch.
struct Change {
  uint64_t offset;
  std::string data;
};

// `count` changes of `minSize` to `maxSize` random bytes at random offsets below
// `limit`.
std::vector<Change> RandomChanges(Random& random, size_t count, uint32_t minSize, uint32_t maxSize, uint64_t limit);

// The bytes the changes replace, read from the file at `path`; false when it
// cannot be read.
bool OriginalBytes(const std::string& path, const std::vector<Change>& changes, std::vector<Change>& originals);

// The CRC32 and size of the file at `path` with the changes laid over it.
bool CrcWith(const std::string& path, const std::vector<Change>& changes, uint32_t& crc, uint64_t& size);

// The bytes the changes write.
uint64_t ChangedBytes(const std::vector<Change>& changes);

// Patches turning a file of `size` bytes and CRC32 `sourceCrc` into the same file
// with `changes` (whose CRC32 is `targetCrc`); `originals` are the bytes replaced.
std::string BuildBps(uint64_t size, uint32_t sourceCrc, uint32_t targetCrc, const std::vector<Change>& changes);
std::string BuildUps(uint64_t size, uint32_t sourceCrc, uint32_t targetCrc, const std::vector<Change>& changes,
                     const std::vector<Change>& originals);
std::string BuildIps32(const std::vector<Change>& changes);
// PPF3, BIN image: `block` is the file's 1024 bytes at 0x9320.
std::string BuildPpf3(const std::vector<Change>& changes, const std::vector<Change>& originals, const std::string& block);
// The changes as varnel-bench-floor reads them: for each, an 8-byte little-endian
// offset, a 4-byte little-endian length and the bytes.
std::string BuildFloorChanges(const std::vector<Change>& changes);

}  // namespace bench
