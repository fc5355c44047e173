// The result's CRC-32 without reading the whole result back. The pass that sums
// the original (OriginalFile.h) also keeps one CRC-32 per block of it; the record
// writer notes every block of the target it writes to. The result's CRC-32 is then
// the original's block sums where nothing was written (the target there still
// holds the original's bytes: the run never wrote to them) and the file's own bytes,
// read back, in the blocks it did write to, joined with zlib's crc32_combine.
// Every byte the run wrote is still read from the file, so a wrong byte anywhere
// in the result is caught as a full read would catch it; a patch that changes a few
// KiB of a large file reads back a few KiB instead of the whole file.
//
// The table stays small whatever the size: blocks of 4 KiB, doubled until at
// most 65,536 of them cover the file (256 KiB of sums, 64 KiB of marks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// Starts a table for an original of about `length` bytes; the marks of written
// blocks are cleared. Sums that can no longer be kept (a file that grew well past
// `length` while it was read, or memory that cannot be had) drop the table: the
// result is then read back whole.
void StartBlockSums(int64_t length);

// Adds the next `size` bytes of the original, in order; returns the CRC-32 of all
// the bytes given since StartBlockSums.
uint32_t AddBlockSums(const unsigned char* data, size_t size);

// Forgets the table (another file's, or none wanted): ResultBlocks then says no.
void DropBlockSums();

// The target's bytes [offset, offset + size) were written (or are about to be).
void NoteTargetWrite(int64_t offset, int64_t size);

// How to sum the result: false when there is no table (then the whole result is
// read back). Otherwise `blockSize` is the table's block size, and for each block
// of a result of `resultSize` bytes, Reuse(block, resultSize) says whether the
// original's sum of it, given by BlockSum, is the result's (nothing written in it,
// and the block the same length in both files).
bool ResultBlocks(int64_t& blockSize);
bool Reuse(int64_t block, int64_t resultSize);
uint32_t BlockSum(int64_t block);

}  // namespace engine
