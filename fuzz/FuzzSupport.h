// What the fuzz harnesses share: a private folder per process, small file
// helpers, an independent reading of the IPS format and of ZIP archives (through
// minizip's reader, never through the engine), and the checks every run must pass.
// A broken check aborts, so that libFuzzer keeps the input as a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::string;

// Two folders private to this process, made on first use and removed at exit:
// "work" holds the target and whatever a run creates beside it, "input" the patch.
// On a RAM disk where one is at hand. The harnesses' fsync does nothing
// (FuzzSupport.cpp): no run waits for a disk.
const std::string& WorkFolder();
const std::string& InputFolder();
// Empties both folders between two runs.
void ResetFolders();

void WriteBytes(const std::string& path, const Bytes& bytes);
// False when the file cannot be read.
bool ReadBytes(const std::string& path, Bytes& bytes);
// Names in `folder`, sorted, not recursive (a left-over work folder shows as a name).
std::vector<std::string> Names(const std::string& folder);

// BPS and UPS, written and read as the format notes give them: the 100-byte
// source both harnesses patch; a variable-length number; CRC32; a 32-bit
// little-endian number. ReadPatchNumber reads at `at` and moves past it; nullopt
// when the number is cut short or does not fit in 64 bits.
Bytes PatchSource100();
Bytes PatchNumber(uint64_t n);
uint32_t Crc32(const Bytes& bytes);
Bytes LittleEndian32(uint32_t value);
std::optional<uint64_t> ReadPatchNumber(const Bytes& in, size_t& at);

// One run of a BPS or UPS harness. The input's first byte picks the target size
// (its upper seven bits) and whether the rest is the whole patch (odd) or only
// its body (even), which is then wrapped: `magic`, the two sizes, `afterSizes`,
// the body, and the three CRC32s, for PatchSource100() as the source. A wrapped
// body must give prOk with exactly the model's bytes where `model` finds it sound,
// prBadPatch where it does not; a whole patch is only held to leaving nothing
// behind but the run's own files.
using PatchModel = std::function<std::optional<Bytes>(const Bytes& source, size_t targetSize, const Bytes& body)>;
int RunChecksummedPatch(const uint8_t* data, size_t size, const char* magic, const Bytes& afterSizes,
                        const char* patchName, const PatchModel& model);

// Runs `patch` (named `patchName`) on a target holding `source` and holds the run
// to the model: the target becomes `result` where there is one, the patch is
// refused (prBadPatch) where there is none; a whole (unmodelled) patch is only
// held to leaving nothing behind but the run's own files.
int RunModelledPatch(const Bytes& source, const Bytes& patch, const char* patchName, int32_t options, bool whole,
                     const std::optional<Bytes>& result);

// Prints what broke, with the context given, and aborts.
[[noreturn]] void Broken(const std::string& what);
inline void Require(bool ok, const std::string& what) {
  if (!ok) Broken(what);
}

// The options word for an input: both flags come from its length, so that every
// input is a plain patch or archive and still every combination gets exercised.
int32_t OptionsFor(size_t inputSize);

// What the format itself says a patch does to a target: the writes of every
// complete record before the end marker, or before the point where a malformed
// patch breaks off (a record is applied whole or not at all). Kept as a list of
// writes rather than as bytes: an offset near 16 MiB would otherwise cost a 16 MiB
// buffer on every run.
struct IpsWrite {
  uint32_t offset;
  Bytes data;
};
struct IpsModel {
  bool wellFormed = false;  // "PATCH", complete records, then "EOF"
  std::vector<IpsWrite> writes;
  int32_t records = 0;  // complete records, plain and run alike
  uint64_t size = 0;    // the target's length afterwards
};
IpsModel ModelPatch(const Bytes& target, const Bytes& patch);

// True when `patch` starts as another format than IPS does (IPS32, BPS, UPS, PPF,
// VCDIFF): the IPS model does not speak for it, and the IPS harnesses only check
// that the run ends with a code ApplyPatch may return and leaves nothing behind.
inline bool OtherFormat(const Bytes& patch) {
  return patch.rfind("IPS32", 0) == 0 || patch.rfind("BPS1", 0) == 0 || patch.rfind("UPS1", 0) == 0 ||
         patch.rfind("PPF10", 0) == 0 || patch.rfind("PPF20", 0) == 0 || patch.rfind("PPF30", 0) == 0 ||
         patch.rfind(Bytes("\xD6\xC3\xC4\x00", 4), 0) == 0;
}

// The model's bytes from `from` on, at most `count` of them, into `bytes` (reused
// by the caller: under AddressSanitizer every fresh buffer costs new pages).
void ModelBytes(const Bytes& target, const IpsModel& model, uint64_t from, size_t count, Bytes& bytes);

// True when the file holds exactly the model's bytes (compared piece by piece).
bool FileMatchesModel(const std::string& path, const Bytes& target, const IpsModel& model);

// One run of ApplyPatch with the progress events checked as they come: peOpening
// first; peBackup at most once, only when asked for, before any record; records
// numbered from 0 without gaps; peClosing only for a ZIP target, once, last.
// Also checks that the code is one ApplyPatch may return. Returns the code;
// `records` receives the number of peRecord events.
int32_t RunApplyPatch(const std::string& target, const std::string& patch, int32_t options, bool zipTarget,
                      int32_t& records);

// Every name left in the work folder must be the target, its log (only when the log
// was asked for) or its backup (only when the backup was asked for).
void RequireOnlyRunFiles(const std::string& targetName, int32_t options);

// One entry as minizip's reader delivers it.
struct EntryRead {
  std::string name;      // as stored, NULs and all
  bool clean = false;    // stored or deflated, not encrypted, fully read, size and CRC right
  Bytes data;            // the inflated content, when clean
  bool rawRead = false;  // the stored bytes could be read as they are
  Bytes raw;
  uint32_t crc = 0;
  int method = 0;
  bool link = false;     // made on Unix or macOS with a link's mode
};

struct ArchiveRead {
  bool opened = false;  // the directory could be walked to its end
  std::vector<EntryRead> entries;
};

// Reads every entry of the archive held in `bytes` (from memory, never from a
// file); `withRaw` also reads the stored bytes. Gives up after `maxEntries`
// entries (an archive may claim more than it holds).
ArchiveRead ReadArchive(const Bytes& bytes, bool withRaw, size_t maxEntries = 1024);

}  // namespace fuzz
