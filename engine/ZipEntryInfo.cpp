#include "ZipEntryInfo.h"

#include <vector>

namespace engine {

bool ReadEntryInfo(unzFile archive, ZipEntryInfo& entry) {
  std::vector<char> name(65536);
  if (unzGetCurrentFileInfo64(archive, &entry.info, name.data(), static_cast<uLong>(name.size()),
                              nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  entry.name.assign(name.data(), entry.info.size_filename);
  return true;
}

bool IsReadableEntry(const unz_file_info64& info) {
  // Minizip hands back other methods (bzip2, say) as raw bytes and encrypted data
  // as garbage, without an error.
  const bool encrypted = (info.flag & 1) != 0;
  return !encrypted && (info.compression_method == 0 || info.compression_method == Z_DEFLATED);
}

}  // namespace engine
