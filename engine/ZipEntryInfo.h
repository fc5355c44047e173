// Reading an archive entry's description safely: names may be up to 65,535 bytes,
// so they are read into a buffer that always holds them whole and terminated. And
// what the engine can do with an entry: read it, or only carry it over unchanged.
#pragma once

#include <string>

#include <minizip/unzip.h>

namespace engine {

struct ZipEntryInfo {
  unz_file_info64 info;
  std::string name;
  std::string comment;
};

// Describes the archive's current entry, its comment included. False when its
// directory record is damaged.
bool ReadEntryInfo(unzFile archive, ZipEntryInfo& entry);

// A folder entry: its name ends in a slash (or the backslash of some Windows tools).
bool IsFolderEntry(const std::string& name);

// Why the engine cannot read the entry's content ("entry 'x' uses LZMA
// compression"); empty for stored and deflated entries without encryption.
std::string ReadProblem(const ZipEntryInfo& entry);

// Why the entry cannot be carried over unchanged into a new archive by minizip;
// empty when it can (stored, deflate and bzip2, traditional encryption included).
std::string CarryProblem(const ZipEntryInfo& entry);

// "entry 'name'", with a long name shortened, for the causes above.
std::string EntryLabel(const std::string& name);
