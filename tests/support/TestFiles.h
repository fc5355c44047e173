// Fixtures built in code: a private temporary folder per test, IPS patches made
// from records, ZIP archives made and read back with minizip, the files of one run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testfiles {

// Bytes are kept in std::string: easy to build, compare and print.
using Bytes = std::string;

// `path` as the system takes it at any length: on Windows its long form
// ("\\?\C:\...", as the file services make it), elsewhere the path itself. The
// helpers here go through it, so a fixture may lie deeper than MAX_PATH.
std::filesystem::path SystemPath(const std::string& path);

// Names in the folder at `path`, sorted (not recursive).
std::vector<std::string> NamesIn(const std::string& path);

// A fresh folder for one test, removed with everything in it afterwards.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names in the folder, sorted (not recursive).
  std::vector<std::string> Names() const;
  // Makes the folders `names` here, each inside the one before, so that the
  // path may grow past any bound on a whole path: the path of the last.
  std::string MakeFolders(const std::vector<std::string>& names) const;

 private:
  std::string path_;
};

// The folder where the runs of this test program, and of every program it starts,
// keep their run records ("<folder>/varnel"): a temporary one of its own, set as
// XDG_STATE_HOME (LOCALAPPDATA on Windows) before any test runs and removed at its
// end. No test ever reaches the real user's state folder.
const std::string& TestStateHome();

void WriteFile(const std::string& path, const Bytes& content);
Bytes ReadFile(const std::string& path);  // throws std::runtime_error when missing

// Bytes that deflate cannot shrink, the same for the same seed.
Bytes NoiseBytes(size_t size, uint32_t seed);

// File permission bits; -1 when the file is missing.
mode_t FileMode(const std::string& path);

// Descriptors (handles on Windows) this process has open: a stream the engine
// forgot to close shows up here.
size_t OpenDescriptorCount();

// A plain target and a patch beside it in a fresh folder, with the names of the
// files a run may add beside the target.
struct RunScene {
  TempFolder dir;
  std::string target = dir / "game.smc";
  std::string patch = dir / "hack.ips";
  std::string backup = target + ".BAK";
  std::string log = target + ".LOG.TXT";

  RunScene(const Bytes& targetBytes, const Bytes& patchBytes);
};

// An IPS patch, built record by record.
class IpsBuilder {
 public:
  IpsBuilder& Plain(uint32_t offset, const Bytes& data);
  IpsBuilder& Run(uint32_t offset, uint16_t length, uint8_t value);
  IpsBuilder& Raw(const Bytes& bytes);  // appended as they are
  // "PATCH" + records (+ "EOF" when `withEof`).
  Bytes Build(bool withEof = true) const;

 private:
  Bytes body_;
};

// BPS and UPS pieces: a number as the format notes spell it (seven bits a byte,
// low first, the top bit on the last byte, one taken off each continuation), the
// CRC32 (zlib's), and the footer: CRC32s of source and target, little-endian, then
// the CRC32 of everything before it.
Bytes PatchNumber(uint64_t n);
uint32_t Crc32(const Bytes& bytes);
Bytes LittleEndian32(uint32_t value);
Bytes WithChecksums(Bytes body, const Bytes& source, const Bytes& target);

// What a model of the format computes: `target` with the records of `patch`
// applied and cut by its truncation record, if any (the patch must be well formed).
Bytes ApplyModel(Bytes target, const Bytes& patch);

struct ZipEntry {
  std::string name;
  Bytes data;
  int method = 8;   // 0 stored, 8 deflated
  int level = 6;
  uint32_t dosDate = 0x5A6B1234;
  std::string comment;
  Bytes extra;      // global extra field
};

// Writes an archive of the entries, in order, with `archiveComment`.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries,
              const std::string& archiveComment = "");

struct ZipEntryRead {
  std::string name;
  Bytes data;
  int method;
  uint32_t dosDate;
  uint32_t flag;
  uint32_t crc;
  uint32_t internalAttributes;
  uint32_t externalAttributes;
  std::string comment;
  Bytes extra;
};

// Reads every entry back (inflating it); throws std::runtime_error on any error.
std::vector<ZipEntryRead> ReadZip(const std::string& path);
std::string ReadZipComment(const std::string& path);

// Records the progress events of a run (the callback has no context pointer).
struct ProgressEventRecord {
  int32_t offset, size, number, kind;
  bool operator==(const ProgressEventRecord&) const = default;
};
std::vector<ProgressEventRecord>& RecordedEvents();
void RecordEvent(int32_t offset, int32_t size, int32_t number, int32_t kind);

// ApplyPatch on writable copies of the paths, recording events.
int32_t Apply(const std::string& target, const std::string& patch, int32_t options = 0);
// The same with a callback of the test's own, which must record the events itself
// (through RecordEvent) if the test reads them.
int32_t ApplyWithCallback(const std::string& target, const std::string& patch, int32_t options,
                          void (*callback)(int32_t, int32_t, int32_t, int32_t));

}  // namespace testfiles
