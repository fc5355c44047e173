#include "BlockSums.h"

#include <algorithm>
#include <new>
#include <vector>

#include <zlib.h>

namespace engine {

namespace {

constexpr int64_t kSmallestBlock = 4096;
constexpr int64_t kMostBlocks = 65536;
// A file that grows while it is read gets this many blocks more before the table
// is given up: the table never grows after it is made.
constexpr int64_t kSpareBlocks = 16;

struct Table {
  bool kept = false;
  int64_t blockSize = kSmallestBlock;
  uLong blockOp = 0;            // crc32_combine_op's operator for a whole block
  std::vector<uint32_t> sums;   // one per block of the original, the last maybe partial
  std::vector<uint8_t> written;
  int64_t length = 0;           // bytes of the original summed
  uLong whole = 0;              // CRC-32 of its whole blocks
  uLong partial = 0;            // ... and of the bytes of the block not yet whole
  int64_t partialLength = 0;
};

Table Sums;

}  // namespace

void StartBlockSums(int64_t length) {
  DropBlockSums();
  int64_t blockSize = kSmallestBlock;
  while (std::max<int64_t>(length, 0) / blockSize >= kMostBlocks) blockSize *= 2;
  const auto blocks = static_cast<size_t>(std::max<int64_t>(length, 0) / blockSize + 1 + kSpareBlocks);
  try {
    Sums.sums.reserve(blocks);
    Sums.written.assign(blocks, 0);
  } catch (const std::bad_alloc&) {
    DropBlockSums();
    return;
  }
  Sums.kept = true;
  Sums.blockSize = blockSize;
  Sums.blockOp = crc32_combine_gen(static_cast<z_off_t>(blockSize));
  Sums.whole = crc32(0, nullptr, 0);
  Sums.partial = Sums.whole;
}

uint32_t AddBlockSums(const unsigned char* data, size_t size) {
  if (!Sums.kept) {
    // No table: the whole CRC-32 alone, as it would be summed without one.
    Sums.whole = crc32(Sums.whole, data, static_cast<uInt>(size));
    Sums.length += static_cast<int64_t>(size);
    return static_cast<uint32_t>(Sums.whole);
  }
  while (size > 0) {
    const auto part = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), Sums.blockSize - Sums.partialLength));
    Sums.partial = crc32(Sums.partial, data, static_cast<uInt>(part));
    Sums.partialLength += static_cast<int64_t>(part);
    Sums.length += static_cast<int64_t>(part);
    data += part;
    size -= part;
    const size_t block = static_cast<size_t>((Sums.length - 1) / Sums.blockSize);
    if (block >= Sums.sums.capacity()) {
      // The file grew well past its told length: the sums are given up, the
      // whole CRC-32 goes on.
      const uLong whole = crc32_combine(Sums.whole, Sums.partial, static_cast<z_off_t>(Sums.partialLength));
      const int64_t length = Sums.length;
      DropBlockSums();
      Sums.whole = whole;
      Sums.length = length;
      return AddBlockSums(data, size);
    }
    if (block == Sums.sums.size()) Sums.sums.push_back(0);
    Sums.sums[block] = static_cast<uint32_t>(Sums.partial);
    if (Sums.partialLength == Sums.blockSize) {
      Sums.whole = crc32_combine_op(Sums.whole, Sums.partial, Sums.blockOp);
      Sums.partial = crc32(0, nullptr, 0);
      Sums.partialLength = 0;
    }
  }
  return static_cast<uint32_t>(crc32_combine(Sums.whole, Sums.partial, static_cast<z_off_t>(Sums.partialLength)));
}

void DropBlockSums() {
  Sums = Table{};
  Sums.whole = crc32(0, nullptr, 0);
  Sums.partial = Sums.whole;
}

void NoteTargetWrite(int64_t offset, int64_t size) {
  if (!Sums.kept || size <= 0 || offset < 0) return;
  const auto blocks = static_cast<int64_t>(Sums.written.size());
  const int64_t first = offset / Sums.blockSize;
  const int64_t last = std::min((offset + size - 1) / Sums.blockSize, blocks - 1);
  for (int64_t block = first; block <= last; ++block) Sums.written[static_cast<size_t>(block)] = 1;
}

bool ResultBlocks(int64_t& blockSize) {
  blockSize = Sums.blockSize;
  return Sums.kept;
}

bool Reuse(int64_t block, int64_t resultSize) {
  if (!Sums.kept || block < 0 || block >= static_cast<int64_t>(Sums.sums.size()) || Sums.written[static_cast<size_t>(block)]) {
    return false;
  }
  // The same bytes only where the block ends at the same place in both files: the
  // last block of a file that was cut or grown is read back.
  const int64_t end = (block + 1) * Sums.blockSize;
  return std::min(end, resultSize) == std::min(end, Sums.length);
}

uint32_t BlockSum(int64_t block) { return Sums.sums[static_cast<size_t>(block)]; }

}  // namespace engine
