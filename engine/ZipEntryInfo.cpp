#include "ZipEntryInfo.h"

#include <cstring>
#include <vector>

namespace {

constexpr unsigned kEncrypted = 1;
constexpr unsigned kDataDescriptor = 8;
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

std::string Uses(const ZipEntryInfo& entry, unsigned long method) {
  return EntryLabel(entry.name) + " uses " + MethodName(method) + " compression";
}

}  // namespace

bool ReadEntryInfo(unzFile archive, ZipEntryInfo& entry) {
  std::vector<char> name(65536), comment(65536);
  if (unzGetCurrentFileInfo64(archive, &entry.info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                              comment.data(), static_cast<uLong>(comment.size())) != UNZ_OK) {
    return false;
  }
  entry.name.assign(name.data(), entry.info.size_filename);
  entry.comment.assign(comment.data(), entry.info.size_file_comment);
  return true;
}

bool IsFolderEntry(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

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
  // The password check of such an entry is made from its time instead of its CRC,
  // and says so by the data-descriptor flag, which the writer never sets.
  if ((info.flag & kEncrypted) && (info.flag & kDataDescriptor)) {
    return EntryLabel(entry.name) + " is encrypted with a data descriptor, which cannot be carried over";
  }
  return {};
}

}  // namespace engine
