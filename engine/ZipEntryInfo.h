// Reading an archive entry's description safely: names may be up to 65,535 bytes,
// so they are read into a buffer that always holds them whole and terminated. And
// what the engine can do with an entry: read it, or only carry it over unchanged.
#pragma once

#include <cstdio>
#include <string>

#include <minizip/unzip.h>

namespace engine {

struct ZipEntryInfo {
  unz_file_info64 info;
  std::string name;
  std::string comment;
  std::string extra;  // the directory record's extra field, as stored
  // The extra field and the comment could be read too.
  bool complete;
};

// Describes the archive's current entry, its comment included. False when its
// directory record is damaged; `complete` false when only its extra field or its
// comment cannot be read.
bool ReadEntryInfo(unzFile archive, ZipEntryInfo& entry);

// Reads the open current entry's content, never past the size the directory
// states, and checks it: Complete() only when exactly that many bytes arrived and
// their CRC-32 matches. Minizip's own check is not enough: it runs only once the
// whole stated size has been read, so data that ends early passes it.
class EntryData {
 public:
  explicit EntryData(const unz_file_info64& info) : expected_(info.uncompressed_size), crc_(info.crc) {}
  // Bytes delivered (0 at the end), or a negative minizip error.
  int Read(unzFile archive, void* buffer, unsigned size);
  bool Complete() const { return delivered_ == expected_ && actualCrc_ == crc_; }
  ZPOS64_T Delivered() const { return delivered_; }

 private:
  ZPOS64_T expected_;
  uLong crc_;
  ZPOS64_T delivered_ = 0;
  uLong actualCrc_ = 0;
};

// A folder entry: its name ends in a slash (or the backslash of some Windows tools).
bool IsFolderEntry(const std::string& name);

// A symbolic link stored by a Unix archiver (`zip -y`, bsdtar): its content is the
// link's text, not a file's bytes.
bool IsLinkEntry(const ZipEntryInfo& entry);

// Why the current entry's ZIP64 field cannot be followed ("entry 'x' has a
// damaged or missing ZIP64 field"): its directory record marks sizes, offset or
// disk number as standing in the ZIP64 block (0xFFFFFFFF, 0xFFFF), and the block is
// missing or too short for them; minizip would take them from whatever follows.
// Reads the record from `stream`, the file `archive` reads, where the directory
// says. Empty when it is sound, or not found there (bytes in front of the archive,
// which the other checks tell).
std::string Zip64Problem(unzFile archive, FILE* stream, const ZipEntryInfo& entry);

// Why the engine cannot read the entry's content ("entry 'x' uses LZMA
// compression"); empty for stored and deflated entries without encryption.
std::string ReadProblem(const ZipEntryInfo& entry);

// Why the entry cannot be carried over unchanged into a new archive by minizip;
// empty when it can (stored, deflate and bzip2, traditional encryption included).
std::string CarryProblem(const ZipEntryInfo& entry);

// "entry 'name'", with a long name shortened, for the causes above.
std::string EntryLabel(const std::string& name);

}  // namespace engine
