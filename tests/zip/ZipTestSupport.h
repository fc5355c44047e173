// Helpers for the ZIP suites: reading an archive's headers as raw bytes, damaging
// them in place (CRC, method, flag, sizes, signatures, truncation), the facts of an
// entry as stored, listings of a test folder, a current folder of the test's own,
// and runs with a progress hook.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace ziptest {

using testfiles::Bytes;

// Where one entry lies in an archive (a ZIP64 end record is followed; every offset
// and size must stand in its 32-bit field).
struct RawEntry {
  size_t local;             // offset of the local header
  size_t central;           // offset of the central directory record
  size_t data;              // first byte of the stored (compressed) data
  uint32_t compressedSize;
};

// Entries in central-directory order. Throws std::runtime_error when the archive
// cannot be walked.
std::vector<RawEntry> Layout(const Bytes& archive);

// Fields of an entry. Those marked "both" stand in the local header and the central
// record, the others in the central record only.
enum class ZipField {
  Flag,                // both
  Method,              // both
  Crc,                 // both
  CompressedSize,      // both
  UncompressedSize,    // both
  LocalSignature,      // local header only
  CentralSignature,    // central record only
  InternalAttributes,  // central record only
  ExternalAttributes,  // central record only
};

// The field's value as the central record (or the local header, for its
// signature) holds it.
uint32_t GetField(const Bytes& archive, size_t entry, ZipField field);

// Writes `value` into the field wherever it stands (both headers for "both").
void SetField(const std::string& path, size_t entry, ZipField field, uint32_t value);

// Overwrites bytes of a file at `offset`, leaving its length alone.
void Overwrite(const std::string& path, size_t offset, const Bytes& bytes);

// Cuts a file to `size` bytes.
void Truncate(const std::string& path, size_t size);

// Everything the archive stores about one entry, read from its raw bytes.
struct StoredFacts {
  std::string name;
  uint32_t flag, method, dosDate, crc, compressedSize, uncompressedSize;
  uint32_t internalAttributes, externalAttributes;
  Bytes centralExtra, comment, localExtra, data;
  bool operator==(const StoredFacts&) const = default;
};
StoredFacts Facts(const Bytes& archive, size_t entry);
void PrintTo(const StoredFacts& f, std::ostream* os);

// Like testfiles::WriteZip, but every entry is written with ZIP64 fields (a ZIP64
// extra block in its local header), as some archivers do for entries of any size.
void WriteZip64(const std::string& path, const std::vector<testfiles::ZipEntry>& entries);

// One entry of an archive laid out by hand with ZIP64 fields (WriteZip64Layout):
// stored, its local header at `at`.
struct Zip64Piece {
  std::string name;
  uint64_t at;
  uint64_t size;  // of `data` or, when that is empty, of zeros left as a hole
  Bytes data;
  // ZIP64 fields even where the values fit in 32 bits (sizes and offset marked
  // 0xFFFFFFFF in both headers, the values in the ZIP64 blocks)...
  bool forceZip64 = false;
  // ... and, in the directory, the ZIP64 block cut short by this many bytes, or
  // (-1) left out...
  int cut = 0;
  // ... or its offset this far from the local header.
  int64_t misplaced = 0;
};

// Writes the pieces where they say, the space between them and the zeros left
// unwritten (holes, where the file system keeps them), then the directory in the
// pieces' order after the last byte of data, with ZIP64 fields wherever a value
// needs them, and the ZIP64 end records. Throws std::runtime_error when the file
// cannot be written.
void WriteZip64Layout(const std::string& path, const std::vector<Zip64Piece>& pieces);

// The CRC-32 of `size` zero bytes, made from those of 1, 2, 4... zeros (sizes of
// 2 GiB or more on Linux only).
uint32_t ZerosCrc(uint64_t size);

// An entry as minizip reads it from the directory.
struct StoredEntry {
  std::string name;
  uint64_t size;
  uint32_t crc;
  bool operator==(const StoredEntry&) const = default;
};
void PrintTo(const StoredEntry& e, std::ostream* os);
StoredEntry StoredOf(const std::string& name, const Bytes& content);

// The archive's entries in directory order; empty when minizip cannot open it.
std::vector<StoredEntry> StoredEntries(const std::string& path);

// Every file and folder under `root`, as paths relative to it, sorted; folders end
// in "/".
std::vector<std::string> Tree(const std::string& root);

// Makes `path` a folder (and its parents); returns it.
std::string MakeFolder(const std::string& path);

// Makes `path` the process's current folder for its lifetime, then goes back.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& path);
  ~CurrentFolder();
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::string previous_;
};

// Like testfiles::Apply, and calls `hook` with each event (after recording it),
// so that a test can change the file system at a chosen point of the run.
using EventHook = std::function<void(const testfiles::ProgressEventRecord&)>;
int32_t ApplyWithHook(const std::string& target, const std::string& patch, int32_t options,
                      const EventHook& hook);

}  // namespace ziptest
