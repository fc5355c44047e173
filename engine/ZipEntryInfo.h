// Reading an archive entry's description safely: names may be up to 65,535 bytes,
// so they are read into a buffer that always holds them whole and terminated.
#pragma once

#include <string>

#include <minizip/unzip.h>

namespace engine {

struct ZipEntryInfo {
  unz_file_info64 info;
  std::string name;
};

// Describes the archive's current entry. False when its directory record is damaged.
bool ReadEntryInfo(unzFile archive, ZipEntryInfo& entry);

// The methods the engine reads: stored and deflated, without encryption.
bool IsReadableEntry(const unz_file_info64& info);

}  // namespace engine
