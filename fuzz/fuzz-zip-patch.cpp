// Fuzz harness: the input is a ZIP archive holding the patch, applied by a whole
// ApplyPatch run to a small plain target. The archive is read independently with
// minizip's reader to name the entry that must be used (the first whose name ends
// in ".IPS", ".BPS", ".UPS", ".XDELTA" or ".VCDIFF" in any case, names of 256 bytes and more excepted,
// else the last; an entry of another format than IPS is left to its own harness).
// prOk is allowed only when that entry reads back whole with the right size and
// CRC and is a well-formed patch, and the target must then hold the model's bytes.
// A sound entry with a well-formed patch must give prOk.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "PatchEngine.h"

namespace {

fuzz::Bytes Target() {
  fuzz::Bytes target;
  for (int i = 0; i < 100; ++i) target.push_back(static_cast<char>(255 - i * 5));
  return target;
}

bool IsPatchEntryName(const std::string& name) {
  // The name is C text to the reader's API: it ends at the first NUL.
  const std::string text = name.substr(0, std::strlen(name.c_str()));
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  auto endsWith = [&](const std::string& tail) {
    return upper.size() >= tail.size() && upper.compare(upper.size() - tail.size(), tail.size(), tail) == 0;
  };
  return endsWith(".IPS") || endsWith(".BPS") || endsWith(".UPS") || endsWith(".PPF") || endsWith(".XDELTA") || endsWith(".VCDIFF");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  ResetFolders();
  const Bytes archive(reinterpret_cast<const char*>(data), size);
  const Bytes original = Target();
  const std::string target = WorkFolder() + "/GAME.BIN";
  const std::string patchPath = InputFolder() + "/HACK.ZIP";
  WriteBytes(target, original);
  WriteBytes(patchPath, archive);
  const int32_t options = OptionsFor(size);

  int32_t records = 0;
  const int32_t code = RunApplyPatch(target, patchPath, options, false, records);
  Require(code == prOk || code == prBadPatch || code == prWrongBase || code == prAlreadyPatched ||
              code == prResultMismatch,
          "a ZIP patch gave code " + std::to_string(code));
  RequireOnlyRunFiles("GAME.BIN", options);

  Bytes kept;
  Require(ReadBytes(patchPath, kept) && kept == archive, "the patch archive was changed");

  const ArchiveRead read = ReadArchive(archive, false);
  // The directory is read only as far as the chosen entry: damage after a matching
  // entry does not matter, but the last entry is known only once the walk ended.
  const EntryRead* chosen = nullptr;
  for (const EntryRead& entry : read.entries) {
    if (entry.name.size() < 256 && IsPatchEntryName(entry.name)) {
      chosen = &entry;
      break;
    }
  }
  if (!chosen && read.opened && !read.entries.empty()) chosen = &read.entries.back();
  // Another format's entry is that format's harness's to judge.
  if (chosen && chosen->clean && OtherFormat(chosen->data)) return 0;
  const bool sound = chosen && chosen->clean;
  const IpsModel model = sound ? ModelPatch(original, chosen->data) : IpsModel{};

  if (code == prOk) {
    Require(sound, "prOk although the patch entry does not read back whole with the right CRC");
    Require(model.wellFormed, "prOk for a malformed patch entry");
    Require(FileMatchesModel(target, original, model), "the target differs from the model");
    Require(records == model.records, "peRecord count differs from the records applied");
  } else if (sound && model.wellFormed) {
    Broken("a sound entry holding a well-formed patch gave code " + std::to_string(code));
  }
  return 0;
}
