// A ZIP writer at the level of bytes, for archives no ordinary writer would make:
// every header field can be set on its own (a CRC, a size, a method or a flag that
// lies, the local header and the central directory disagreeing, extra fields that
// overrun, counts and offsets in the end record that are wrong), and archives as
// other archivers write them (local extra fields that differ from the central ones,
// a data descriptor after the data). Unset fields get the values a correct archive
// has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace forge {

using Bytes = std::string;

struct Entry {
  std::string name;
  Bytes content;        // what the entry holds, uncompressed
  uint16_t method = 8;  // 0 stored, 8 deflated; any other value stores `content` as it is
  uint16_t flag = 0;
  uint32_t dosDate = 0x58616000;  // 1 March 2024, 12:00
  // CRC and sizes in a data descriptor after the data, zeros in their place in the
  // local header (flag bit 3), as streaming archivers write them.
  bool descriptor = false;
  std::optional<Bytes> data;  // the stored bytes, instead of `content` compressed by `method`

  // Written into both headers in place of the true values.
  std::optional<uint32_t> crc;
  std::optional<uint32_t> compressedSize;
  std::optional<uint32_t> uncompressedSize;
  // Written into one header only, over the values above.
  std::optional<uint32_t> centralCrc;
  std::optional<uint32_t> localUncompressedSize;
  std::optional<uint32_t> localSignature;

  Bytes localExtra;
  Bytes centralExtra;
};

struct EndRecord {
  std::optional<uint16_t> entryCount;       // both counts
  std::optional<uint32_t> directoryOffset;  // where the central directory starts
  Bytes comment;
};

// Appends `value` as ZIP writes its fields: little-endian, in 2, 4 or 8 bytes.
void Put16(Bytes& out, uint64_t value);
void Put32(Bytes& out, uint64_t value);
void Put64(Bytes& out, uint64_t value);

// A raw deflate stream of `content` (no zlib header), as ZIP stores it.
Bytes Deflate(const Bytes& content);
uint32_t Crc32(const Bytes& content);

// The archive: local headers and data in order, the central directory, the end record.
Bytes Build(const std::vector<Entry>& entries, const EndRecord& end = {});

// Offsets of the pieces of an archive made by Build, for damaging them afterwards.
struct Layout {
  std::vector<size_t> local;    // each entry's local header
  std::vector<size_t> central;  // each entry's central directory record
  size_t end = 0;               // the end record
};
Layout LayoutOf(const std::vector<Entry>& entries);

}  // namespace forge
