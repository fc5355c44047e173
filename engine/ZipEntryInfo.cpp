#include "ZipEntryInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FileServices.h"

namespace engine {

namespace {

constexpr unsigned kEncrypted = 1;
constexpr unsigned kStrongEncryption = 64;

std::string MethodName(unsigned long method) {
  switch (method) {
    case 1: return "Shrink";
    case 6: return "Implode";
    case 9: return "Deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "XZ";
    case 98: return "PPMd";
    default: return "method " + std::to_string(method);
  }
}

uint64_t Little(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

std::string Uses(const ZipEntryInfo& entry, unsigned long method) {
  return EntryLabel(entry.name) + " uses " + MethodName(method) + " compression";
}

// Room for a name, an extra field and a comment, each up to 64 KiB as their 16-bit
// lengths allow. Kept for the program's lifetime, like the engine's other pass
// buffers: a survey reads every directory record, and three fresh 64 KiB buffers
// for each cost more than the reading itself.
constexpr size_t kFieldSize = 65536;
char NameBytes[kFieldSize];
char ExtraBytes[kFieldSize];
char CommentBytes[kFieldSize];

}  // namespace

bool ReadEntryInfo(unzFile archive, ZipEntryInfo& entry) {
  if (unzGetCurrentFileInfo64(archive, &entry.info, NameBytes, static_cast<uLong>(kFieldSize), nullptr, 0, nullptr,
                              0) != UNZ_OK) {
    return false;
  }
  entry.name.assign(NameBytes, std::min<size_t>(entry.info.size_filename, kFieldSize));
  entry.comment.clear();
  entry.extra.clear();
  entry.complete = entry.info.size_file_extra == 0 && entry.info.size_file_comment == 0;
  if (entry.complete) return true;
  // The extra field and the comment are read apart: a record whose extra field runs
  // past the directory still has a name and a place, which is all a patch needs.
  unz_file_info64 again;
  entry.complete = unzGetCurrentFileInfo64(archive, &again, nullptr, 0, ExtraBytes, static_cast<uLong>(kFieldSize),
                                           CommentBytes, static_cast<uLong>(kFieldSize)) == UNZ_OK;
  if (!entry.complete) return true;
  entry.comment.assign(CommentBytes, std::min<size_t>(entry.info.size_file_comment, kFieldSize));
  entry.extra.assign(ExtraBytes, std::min<size_t>(entry.info.size_file_extra, kFieldSize));
  return true;
}

int EntryData::Read(unzFile archive, void* buffer, unsigned size) {
  const ZPOS64_T left = expected_ - delivered_;
  if (left < size) size = static_cast<unsigned>(left);
  if (size == 0) return 0;
  const int got = unzReadCurrentFile(archive, buffer, size);
  if (got > 0) {
    delivered_ += static_cast<ZPOS64_T>(got);
    actualCrc_ = crc32(actualCrc_, static_cast<const Bytef*>(buffer), static_cast<uInt>(got));
  }
  return got;
}

bool IsFolderEntry(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

bool IsLinkEntry(const ZipEntryInfo& entry) {
  // The mode stands in the high half of the attributes where the entry was made on
  // Unix (3) or macOS (19).
  const unsigned long system = entry.info.version >> 8;
  constexpr unsigned long kTypeMask = 0170000, kLink = 0120000;
  return (system == 3 || system == 19) && ((entry.info.external_fa >> 16) & kTypeMask) == kLink;
}

std::string Zip64Problem(unzFile archive, FILE* stream, const ZipEntryInfo& entry) {
  const auto at = static_cast<int64_t>(unzGetOffset64(archive));
  unsigned char record[46];
  if (files::ReadAt(stream, at, record, sizeof record) != sizeof record ||
      std::memcmp(record, "PK\1\2", 4) != 0 || Little(record + 28, 2) != entry.name.size()) {
    return {};
  }
  // In the block's order: uncompressed size, compressed size, offset. The disk
  // number, last in the block, is left out: only single-disk archives are read
  // and nothing uses it, so an escaped one without its block is no damage.
  size_t needed = 0;
  for (int field : {24, 20, 42}) needed += Little(record + field, 4) == 0xFFFFFFFFu ? 8 : 0;
  if (needed == 0) return {};
  // The extra field is read from the record itself: the reader, having taken the
  // ZIP64 values from past a block cut short, hands back its extra field from the
  // wrong place. One that runs past the end of the file is judged by what is there.
  std::string extra(Little(record + 30, 2), '\0');
  const int64_t got =
      files::ReadAt(stream, at + 46 + static_cast<int64_t>(entry.name.size()), extra.data(), extra.size());
  extra.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
  for (size_t field = 0; field + 4 <= extra.size(); field += 4 + Little(bytes + field + 2, 2)) {
    if (Little(bytes + field, 2) == 0x0001) {
      return Little(bytes + field + 2, 2) >= needed && field + 4 + needed <= extra.size()
                 ? std::string()
                 : EntryLabel(entry.name) + " has a damaged or missing ZIP64 field";
    }
  }
  return EntryLabel(entry.name) + " has a damaged or missing ZIP64 field";
}

std::string EntryLabel(const std::string& name) {
  std::string shown = name.size() > 80 ? name.substr(0, 77) + "..." : name;
  for (char& c : shown) {
    if (c == '\0') c = '?';
  }
  return "entry '" + shown + "'";
}

std::string ReadProblem(const ZipEntryInfo& entry) {
  // Minizip hands back other methods (bzip2, say) as raw bytes and encrypted data
  // as garbage, without an error.
  const unz_file_info64& info = entry.info;
  if (info.compression_method == 99) return EntryLabel(entry.name) + " is encrypted with AES";
  if (info.flag & kEncrypted) return EntryLabel(entry.name) + " is encrypted";
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    return Uses(entry, info.compression_method);
  }
  return {};
}

std::string CarryProblem(const ZipEntryInfo& entry) {
  const unz_file_info64& info = entry.info;
  if (info.compression_method == 99 || (info.flag & kStrongEncryption)) {
    return EntryLabel(entry.name) + " is encrypted with AES or strong encryption";
  }
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED && info.compression_method != 12) {
    return Uses(entry, info.compression_method);
  }
  // The writer takes names and comments as C strings.
  if (entry.name.find('\0') != std::string::npos) return EntryLabel(entry.name) + " has a NUL byte in its name";
  if (entry.comment.find('\0') != std::string::npos) {
    return EntryLabel(entry.name) + " has a NUL byte in its comment";
  }
  return {};
}

}  // namespace engine
