/*
 * Builds ZIP archives byte by byte from Entry descriptions, where any header field can be
 * overridden, and computes where each piece lands. Build makes one pass over the entries. For each
 * one it appends the local header, name, local extra, stored bytes and an optional data descriptor
 * to the archive, and writes the matching central record into a separate buffer. It then appends
 * that buffer and the end record. LayoutOf repeats the arithmetic through the same StoredBytes, so
 * the offsets it returns agree only while its fixed header sizes match the fields Build writes.
 */
#include "ZipForge.h"

#include <stdexcept>

#include <zlib.h>

namespace forge {

namespace {

// The ZIP data descriptor signature, written ahead of the CRC and sizes whenever an entry asks for
// a descriptor, which is why LayoutOf counts 16 bytes for one.
constexpr uint32_t kDescriptorSignature = 0x08074B50;

// Explicit data wins, so a test can store bytes that match neither method nor content; otherwise
// method 8 deflates content and any other method keeps it unchanged.
Bytes StoredBytes(const Entry& e) {
  if (e.data) return *e.data;
  return e.method == 8 ? Deflate(e.content) : e.content;
}

}  // namespace

namespace {

// Emits only the low `bytes` bytes, least significant first: Put16 of 0x12345 writes 0x45 then
// 0x23.
void PutLittle(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

void Put16(Bytes& out, uint64_t value) { PutLittle(out, value, 2); }
void Put32(Bytes& out, uint64_t value) { PutLittle(out, value, 4); }
void Put64(Bytes& out, uint64_t value) { PutLittle(out, value, 8); }

Bytes Deflate(const Bytes& content) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Sized by deflateBound so that one Z_FINISH call can finish the stream; the buffer is cut back
  // to total_out below.
  Bytes out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

uint32_t Crc32(const Bytes& content) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

Bytes Build(const std::vector<Entry>& entries, const EndRecord& end) {
  Bytes archive;
  Bytes directory;
  for (const Entry& e : entries) {
    const Bytes stored = StoredBytes(e);
    // The defaults come from content, not from data, so an entry with data still carries content's
    // CRC and length, while the compressed size follows the bytes actually stored.
    const uint32_t crc = e.crc.value_or(Crc32(e.content));
    const uint32_t compressed = e.compressedSize.value_or(static_cast<uint32_t>(stored.size()));
    const uint32_t uncompressed = e.uncompressedSize.value_or(static_cast<uint32_t>(e.content.size()));
    const uint32_t offset = static_cast<uint32_t>(archive.size());
    const uint16_t flag = e.descriptor ? e.flag | 8 : e.flag;

    Put32(archive, e.localSignature.value_or(0x04034B50));
    Put16(archive, 20);  // version needed: 2.0
    Put16(archive, flag);
    Put16(archive, e.method);
    Put32(archive, e.dosDate);
    Put32(archive, e.descriptor ? 0 : crc);
    Put32(archive, e.descriptor ? 0 : compressed);
    // localUncompressedSize changes the local header alone, and only when no descriptor zeroes
    // this field.
    Put32(archive, e.descriptor ? 0 : e.localUncompressedSize.value_or(uncompressed));
    Put16(archive, static_cast<uint32_t>(e.name.size()));
    Put16(archive, static_cast<uint32_t>(e.localExtra.size()));
    archive += e.name + e.localExtra + stored;
    if (e.descriptor) {
      Put32(archive, kDescriptorSignature);
      Put32(archive, crc);
      Put32(archive, compressed);
      Put32(archive, uncompressed);
    }

    Put32(directory, 0x02014B50);
    Put16(directory, 0x0314);  // made by: Unix, 2.0
    Put16(directory, 20);
    Put16(directory, flag);
    Put16(directory, e.method);
    Put32(directory, e.dosDate);
    Put32(directory, e.centralCrc.value_or(crc));
    Put32(directory, compressed);
    Put32(directory, uncompressed);
    Put16(directory, static_cast<uint32_t>(e.name.size()));
    Put16(directory, static_cast<uint32_t>(e.centralExtra.size()));
    Put16(directory, 0);  // comment length
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    // A Unix mode goes in the high 16 bits of the external attributes, matching the made-by value
    // above.
    Put32(directory, 0100644u << 16);
    Put32(directory, offset);
    directory += e.name + e.centralExtra;
  }
  const uint32_t directoryOffset = static_cast<uint32_t>(archive.size());
  archive += directory;
  const uint16_t count = end.entryCount.value_or(static_cast<uint16_t>(entries.size()));
  Put32(archive, 0x06054B50);
  Put16(archive, 0);
  Put16(archive, 0);
  Put16(archive, count);
  Put16(archive, count);
  Put32(archive, static_cast<uint32_t>(directory.size()));
  Put32(archive, end.directoryOffset.value_or(directoryOffset));
  Put16(archive, static_cast<uint32_t>(end.comment.size()));
  archive += end.comment;
  return archive;
}

Layout LayoutOf(const std::vector<Entry>& entries) {
  Layout layout;
  size_t at = 0;
  for (const Entry& e : entries) {
    layout.local.push_back(at);
    // 30 and 46 are the fixed sizes of the local and central headers Build writes, and 16 is the
    // descriptor's size; a name "a.txt" with 10 stored bytes and a descriptor takes 30+5+10+16 =
    // 61 bytes, so the next entry starts at 61.
    at += 30 + e.name.size() + e.localExtra.size() + StoredBytes(e).size() + (e.descriptor ? 16 : 0);
  }
  for (const Entry& e : entries) {
    layout.central.push_back(at);
    at += 46 + e.name.size() + e.centralExtra.size();
  }
  layout.end = at;
  return layout;
}

}  // namespace forge
