// Fuzz harness: the input is a plain IPS patch, applied by a whole ApplyPatch run to
// a small plain target. The format alone decides the outcome, so the harness checks
// it exactly: a well-formed patch gives prOk and the model's bytes; anything else
// gives prBadPatch with every complete record before the break applied, nothing of
// the broken one. The log and backup flags come from the input's length.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "PatchEngine.h"

namespace {

// 100 bytes: not a power of two, so records that grow it leave a ragged end.
fuzz::Bytes Target() {
  fuzz::Bytes target;
  for (int i = 0; i < 100; ++i) target.push_back(static_cast<char>(i * 7 + 3));
  return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  ResetFolders();
  const Bytes patch(reinterpret_cast<const char*>(data), size);
  const Bytes original = Target();
  const std::string target = WorkFolder() + "/GAME.BIN";
  const std::string patchPath = InputFolder() + "/HACK.IPS";
  WriteBytes(target, original);
  WriteBytes(patchPath, patch);
  const int32_t options = OptionsFor(size);

  int32_t records = 0;
  const int32_t code = RunApplyPatch(target, patchPath, options, false, records);
  if (OtherFormat(patch)) {
    // fuzz-bps-patch and fuzz-ups-patch check those formats.
    RequireOnlyRunFiles("GAME.BIN", options);
    return 0;
  }
  const IpsModel model = ModelPatch(original, patch);

  if (model.wellFormed) {
    Require(code == prOk, "a well-formed patch gave code " + std::to_string(code));
  } else {
    Require(code == prBadPatch, "a malformed patch gave code " + std::to_string(code));
  }
  Require(FileMatchesModel(target, original, model), "the target differs from the model");
  if (code == prOk) Require(records == model.records, "peRecord count differs from the records applied");
  RequireOnlyRunFiles("GAME.BIN", options);

  const auto word = static_cast<PatchOptions>(options);
  if (BackupRequested(word) && model.wellFormed) {
    Bytes backup;
    Require(ReadBytes(target + ".BAK", backup) && backup == original, "the backup is not the old target");
  }
  if (LogRequested(word) && code == prOk) {
    Bytes log;
    const std::string footer = "Number of patches: " + std::to_string(model.records) + "\n";
    Require(ReadBytes(target + ".LOG.TXT", log) && log.size() >= footer.size() &&
                log.compare(log.size() - footer.size(), footer.size(), footer) == 0,
            "the log does not end with the record count");
  }
  return 0;
}
