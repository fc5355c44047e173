// Fuzz harness: the input is a ZIP archive used as the target, patched by a whole
// ApplyPatch run with a small fixed plain patch. A failed run must leave the
// archive's bytes exactly as they were. prOk is allowed only when the old first
// entry reads back whole with the right CRC under a safe name; the new archive must
// then hold the model's bytes in that entry, under the same name, followed by every
// other entry carried over unchanged (same stored bytes, CRC and method).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "PatchEngine.h"

namespace {

using fuzz::Bytes;

// Writes inside a typical entry, a run, a record past its end (growing it), and a
// run of length 0 (which writes nothing).
const Bytes kPatch = Bytes("PATCH", 5) +
                     Bytes("\x00\x00\x00\x00\x06VARNEL", 11) +
                     Bytes("\x00\x00\x0C\x00\x00\x00\x14\xAA", 8) +
                     Bytes("\x00\x00\xC8\x00\x03" "END", 8) +
                     Bytes("\x00\x00\x05\x00\x00\x00\x00\x11", 8) +
                     Bytes("EOF", 3);

// A folder entry: its name ends in a slash or a backslash.
bool IsFolderName(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// Names no archive tool may be led to extract outside its folder, and names that
// cannot be a file at all.
bool IsSafeName(const std::string& name) {
  if (name.empty() || name.size() >= 256 || name.find('\0') != std::string::npos) return false;
  if (name.front() == '/' || name.front() == '\\' || name.back() == '/' || name.back() == '\\') return false;
  const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  if (name.size() >= 2 && letter && name[1] == ':') return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("/\\", start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  ResetFolders();
  const Bytes archive(reinterpret_cast<const char*>(data), size);
  const std::string target = WorkFolder() + "/GAME.ZIP";
  const std::string patchPath = InputFolder() + "/HACK.IPS";
  WriteBytes(target, archive);
  WriteBytes(patchPath, kPatch);
  const int32_t options = OptionsFor(size);

  int32_t records = 0;
  const int32_t code = RunApplyPatch(target, patchPath, options, true, records);
  Require(code == prOk || code == prBadTarget || code == prZipFailed,
          "a ZIP target gave code " + std::to_string(code));
  RequireOnlyRunFiles("GAME.ZIP", options);

  Bytes after;
  Require(ReadBytes(target, after), "the target archive is gone");
  if (code != prOk) {
    Require(after == archive, "a failed run changed the target archive");
    return 0;
  }

  // The entry patched is the first that is no folder or link; it comes first in the new
  // archive, the others follow in their old order.
  const ArchiveRead old = ReadArchive(archive, true);
  size_t first = 0;
  while (first < old.entries.size() && (IsFolderName(old.entries[first].name) || old.entries[first].link)) ++first;
  Require(first < old.entries.size() && old.entries[first].clean,
          "prOk although the entry to patch does not read back whole with the right CRC");
  Require(IsSafeName(old.entries[first].name), "prOk for an entry to patch with an unsafe name");
  Require(old.opened, "prOk although the old archive's directory cannot be walked to its end");

  const ArchiveRead fresh = ReadArchive(after, true);
  Require(fresh.opened, "the new archive's directory cannot be walked");
  Require(fresh.entries.size() == old.entries.size(), "the new archive has another number of entries");
  const IpsModel model = ModelPatch(old.entries[first].data, kPatch);
  Require(model.wellFormed && records == model.records, "the fixed patch was not applied record by record");
  Require(fresh.entries[0].name == old.entries[first].name, "the patched entry was renamed");
  Require(fresh.entries[0].clean, "the patched entry does not read back");
  Bytes expected;
  ModelBytes(old.entries[first].data, model, 0, SIZE_MAX, expected);
  Require(fresh.entries[0].data == expected, "the patched entry differs from the model");
  for (size_t i = 1; i < old.entries.size(); ++i) {
    const EntryRead& before = old.entries[i <= first ? i - 1 : i];
    const EntryRead& now = fresh.entries[i];
    const std::string which = "entry " + std::to_string(i);
    Require(now.name == before.name, which + " was renamed or moved");
    Require(before.rawRead && now.rawRead && now.raw == before.raw, which + " lost its stored bytes");
    Require(now.crc == before.crc && now.method == before.method, which + " changed its CRC or method");
  }
  if (BackupRequested(static_cast<PatchOptions>(options))) {
    Bytes backup;
    Require(ReadBytes(target + ".BAK", backup) && backup == archive, "the backup is not the old archive");
  }
  return 0;
}
